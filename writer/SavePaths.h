// Where the writer puts its movies: the private folder of the temporary
// movie, and the checks a destination passes before any frame is written.
#pragma once

#include <QString>

// The folder the temporary movie goes to: reelwright-UID in $TMPDIR (else
// in /tmp), created with mode 0700 and checked to be the user's own and
// private; else the user's cache folder.
QString UserTempDir();

// The system's reason for a failure on a path: "Permission denied: /srv/movies".
QString SystemReason(int error, const QString& path);

// Why the folder a movie named fileName is saved into cannot take it (it
// does not exist, is no folder, or cannot take new files), as SystemReason
// gives it; empty when it can. A name without a folder is in the current one.
QString DestinationFolderProblem(const QString& fileName);

// Whether two paths name the same file: the same device and inode when
// both exist, else the same path once their folders are resolved (symbolic
// links, "..", a relative start).
bool SameFile(const QString& a, const QString& b);
