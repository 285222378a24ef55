/*
 * output_short.h: the full, labelled dump of one V3 flow record.
 */
#ifndef ZB_OUTPUT_SHORT_H
#define ZB_OUTPUT_SHORT_H

#include <stdio.h>
#include <zembra/zb_export.h>

ZB_BEGIN_DECLS

/* flow_record_short prints the V3 record at `record` to `stream`: a header
 * section, then one section per extension that has a printer, in ascending
 * extension id, one labelled field per line; times in local time. The
 * record's `size` bytes must be in memory; elements that reach beyond them,
 * or are shorter than their extension, are not printed. */
ZB_API void flow_record_short(FILE *stream, const void *record);

ZB_END_DECLS

#endif
