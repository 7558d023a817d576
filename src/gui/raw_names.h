// Which file names are taken as RAW files when a folder is walked: the raw
// extensions that LibRaw reads, compared without regard to case, DNG
// included because cameras write DNG.
#ifndef KALVENOR_GUI_RAW_NAMES_H
#define KALVENOR_GUI_RAW_NAMES_H

// The extensions, lower case, without their dot; a null pointer ends the list.
extern const char *const raw_extensions[];

// 1 when the name (a last path component) ends in "." and one of the
// extensions, in any case, with something before the dot; else 0.
int raw_name_matches(const char *name);

#endif
