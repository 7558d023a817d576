// Which names a folder walk takes: those ending in an extension of a camera
// raw format that LibRaw reads, in any case.
#ifndef KALVENOR_RAW_NAMES_H
#define KALVENOR_RAW_NAMES_H

// 1 when name (a file name, no folder) ends in "." and one of the extensions
// of protocol/raw_extensions.h, compared without regard to ASCII case; 0
// otherwise, also for a name that is only an extension (".nef"). ext_dng is set to whether that extension is "dng".
int raw_name_matches(const char *name, int *ext_dng);

#endif
