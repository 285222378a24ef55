/*
 * flist.h: input file selection of libzbfile.
 *
 * Programs that read flow files take their input as one file (-r), a file,
 * a directory or a range of files (-R), optionally below a list of source
 * directories (-M), and optionally limited to a time window. The file lister
 * expands these arguments into full path names, in a fixed order, and hands
 * them to GetNextFile through a queue:
 *
 *     inputFiles_t input = {NULL, "/data/2024/05/01", NULL, NULL, NULL};
 *     queue_t *names = SetupInputFileSequence(&input);
 *     if (!names || !Init_zbfile(1, names)) ...
 *     for (flowFile_t *f = GetNextFile(); f; f = GetNextFile()) ...
 *
 * Capture files are named "zbcoll." followed by a local time stamp of 12
 * (YYYYMMDDhhmm) or 14 (YYYYMMDDhhmmss) digits and may be stored in dated
 * sub-directories of a base directory; the layout functions below create and
 * find them. docs/file-selection.md describes the rules for users.
 */
#ifndef ZB_FLIST_H
#define ZB_FLIST_H

#include <stdint.h>
#include <time.h>
#include <zembra/queue.h>
#include <zembra/zb_export.h>

ZB_BEGIN_DECLS

/* ---- Time-sliced directory layouts ---------------------------------------- */

/* Layout numbers 0 (files in the base directory) to 8; see CheckSubDir. */
#define ZB_SUBDIR_LAYOUTS 9
/* Longest path the layout functions and the lister compose or accept. */
#define ZB_MAX_PATH 1023

/* CheckSubDir returns 1 for a layout number 0..8, otherwise logs
 * "No such subdir level %i" and returns 0. */
ZB_API int CheckSubDir(unsigned layout);

/* SetupPath writes into `path` (at least ZB_MAX_PATH + 1 bytes) the
 * directory of layout `layout` below `base` for the local time `when`,
 * creating the directories that do not exist yet (mode 0755), followed by
 * '/'. Returns the length of the text. Returns 0 when an intermediate
 * directory cannot be created, when the path would be longer than
 * ZB_MAX_PATH characters (logged) or for an unknown layout (logged). If only
 * the last directory cannot be created, that is logged and the result is the
 * base directory with '/'. */
ZB_API int SetupPath(const struct tm *when, const char *base, unsigned layout, char *path);

/* GuessSubDir looks for the capture file `file` (a "zbcoll." name, possibly
 * behind a directory part) below `base` in each layout in turn, layout 0
 * first. Returns a newly allocated copy of the sub-directory of the first
 * layout in which it exists as a regular file ("" for layout 0), which the
 * caller releases with free(); NULL if the name is not a capture file name
 * or the file is found nowhere. */
ZB_API char *GuessSubDir(const char *base, const char *file);

/* CleanPath normalises `path` in place: runs of '/' become one, one trailing
 * '/' goes (a lone "/" stays), every "/./" becomes "/", and a leading "./"
 * goes. */
ZB_API void CleanPath(char *path);

/* CheckTimeWindow returns 1 if the file `path` may be listed for the time
 * window `window` (start and end in milliseconds, 0 = open on that side;
 * NULL = no window), else 0. With a window the file's statistics must be
 * readable and its flows must not lie wholly before the start or after the
 * end. */
ZB_API int CheckTimeWindow(const char *path, const uint64_t *window);

/* ---- File lister ----------------------------------------------------------- */

/* inputFiles_t: the input options of a reading program. The texts and the
 * window stay the caller's: SetupInputFileSequence takes copies of them, so
 * the caller may change or release them as soon as it returns. */
typedef struct inputFiles_s {
    const char *singleFile;     /* -r: one file, or NULL */
    const char *rangeSpec;      /* -R: a file, a directory or first:last, or NULL */
    const char *sourceDirs;     /* -M: dir, dir/a:b:c or dir/@, or NULL */
    queue_t *nameQueue;         /* set by SetupInputFileSequence */
    const uint64_t *timeWindow; /* start and end in msec (0 = open), or NULL */
} inputFiles_t;

/* Capacity of the queue of file names. */
#define ZB_NAME_QUEUE_LENGTH 64

/* SetupInputFileSequence checks the combination of -r, -R and -M, creates
 * the queue of file names (stored in input->nameQueue as well) and starts a
 * detached lister thread that pushes the selected files' full paths onto it
 * and closes it when done or after an error (logged). If -r alone names a
 * directory, it is moved to input->rangeSpec. Returns the queue, or NULL
 * after logging why. The names on the queue are allocated with malloc();
 * GetNextFile releases them. The queue is the caller's: release it with
 * queue_free once a pop has reported QUEUE_CLOSED. A consumer that stops
 * early may close or abort the queue: the lister then stops pushing and
 * ends by itself; as the consumer cannot tell when, it leaves such a queue
 * allocated. */
ZB_API queue_t *SetupInputFileSequence(inputFiles_t *input);

ZB_END_DECLS

#endif
