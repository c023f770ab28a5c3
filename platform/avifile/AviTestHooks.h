// Hooks that let tests (and the fuzz targets) reach into the lowest layer
// of the video library: the calls that close and sync written files, the
// kind of partial file a save writes, and
// the size at which a written movie's RIFF parts end. Defined by the file
// and muxer code that use them; no program calls them.
#pragma once

#include <cstdint>

// Replaces close(2) and fsync(2) on the files the library writes (a null
// member, or null hooks, is the real call), so that tests can make them
// fail or count them.
struct AviFileIoHooks {
    int (*close)(int fd);
    int (*fsync)(int fd);
};
void AviFileSetIoHooksForTesting(const AviFileIoHooks* hooks);

// Makes saves write their partial file under a name, as on a file system
// without unnamed files (NFS, vfat), instead of unnamed (O_TMPFILE).
void AviFileSetNamedPartFilesForTesting(bool named);

// The size at which a written movie's first RIFF part ends and OpenDML
// 'AVIX' parts begin (1 GiB unless lowered). Tests lower it so small files
// exercise the OpenDML layout; 0 restores the default.
void AviFileSetRiffPartLimitForTesting(std::uint64_t bytes);
