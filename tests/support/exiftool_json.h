// exiftool's reading of a file (-j -n -a -G0:1:3) as plain records, for
// comparing what a source and its DNG say field by field.
#ifndef KALVENOR_EXIFTOOL_JSON_H
#define KALVENOR_EXIFTOOL_JSON_H

#include <string>
#include <vector>

struct ExifField {
    std::string family0;  // "EXIF", "MakerNotes", "File", ...
    std::string group;    // "IFD0", "ExifIFD", "GPS", "InteropIFD", "Canon", ...
    std::string doc;      // "Main", or "Doc1"... for embedded documents
    std::string name;     // "ExposureTime"
    std::string value;    // numbers as printed, text unescaped, arrays as "[a,b]"
};

// Every field exiftool reports for the file, in its order; empty when
// exiftool is absent or fails.
std::vector<ExifField> exiftool_fields(const std::string &path);

// The fields of the main document of one group and name (several with -a).
std::vector<std::string> exif_values(const std::vector<ExifField> &fields,
                                     const std::string &group, const std::string &name);

#endif
