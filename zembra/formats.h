// formats.h: the text output formats of zembra (line, long, csv, json).
#ifndef ZEMBRA_FORMATS_H
#define ZEMBRA_FORMATS_H

#include <string>

#include "flow_view.h"
#include "options.h"

namespace zembra {

// AppendHeader appends the format's header line (line and csv have one).
void AppendHeader(std::string &out, OutputFormat format, const Enrichment &enrichment);

// AppendFlow appends one flow in `format`. `record` is the record itself
// (its header's size bytes), which the long format dumps.
void AppendFlow(std::string &out, OutputFormat format, const Enrichment &enrichment, const FlowView &view,
                const void *record);

// Text quoting helpers, also used by the rankings.
void AppendCsvField(std::string &out, const std::string &field);
void AppendJsonString(std::string &out, const std::string &text);

}  // namespace zembra

#endif
