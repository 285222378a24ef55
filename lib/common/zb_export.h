/*
 * zb_export.h: the export macro and C linkage helpers of the public headers.
 *
 * Both libraries build with hidden visibility; exactly the functions and
 * variables marked ZB_API make up their interface.
 */
#ifndef ZB_EXPORT_H
#define ZB_EXPORT_H

#if defined(__GNUC__) || defined(__clang__)
#define ZB_API __attribute__((visibility("default")))
#else
#define ZB_API
#endif

#ifdef __cplusplus
#define ZB_BEGIN_DECLS extern "C" {
#define ZB_END_DECLS }
#else
#define ZB_BEGIN_DECLS
#define ZB_END_DECLS
#endif

#endif
