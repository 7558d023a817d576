// The folders of a mirrored output tree, made as they are needed.
#ifndef KALVENOR_FOLDERS_H
#define KALVENOR_FOLDERS_H

// Makes every folder of rel ("a/b/c", "" for none) below root, which must
// exist, those that exist already being used as they are. A component that
// is a symbolic link, or anything but a folder, is refused: the tree is
// made only of real folders. Returns 0, or -1 with errno (ELOOP: a link,
// ENOTDIR: something else than a folder, where a folder is needed).
int folders_make(const char *root, const char *rel);

#endif
