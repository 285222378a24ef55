/*
 * daemon.h: detaching from the terminal and dropping privileges, for
 * programs that run as background services. Failures end the process with
 * status 1 after a logged message.
 */
#ifndef ZB_DAEMON_H
#define ZB_DAEMON_H

#include <zembra/zb_export.h>

ZB_BEGIN_DECLS

/* daemonize forks twice and returns only in the detached grandchild, whose
 * standard input, output and error are the null device. */
ZB_API void daemonize(void);
/* RunAsRoot returns 1 when the real user id is 0, else 0. */
ZB_API int RunAsRoot(void);
/* SetPriv switches to `group` and then `user` (names or decimal ids; either
 * may be NULL). Returns when done or when nothing was asked; any failure
 * ends the process. */
ZB_API void SetPriv(const char *user, const char *group);

ZB_END_DECLS

#endif
