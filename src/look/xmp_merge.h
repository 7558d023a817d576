// A DNG source's XMP packet with kalvenor's Camera Raw settings merged in:
// every property of the source stays, except the crs: properties that
// kalvenor's own packet sets, which its description replaces (added to the
// source's rdf:RDF as a description of its own). A source packet without an
// rdf:RDF element cannot be merged into: kalvenor's packet is used alone.
#ifndef KALVENOR_XMP_MERGE_H
#define KALVENOR_XMP_MERGE_H

#include <cstddef>
#include <string>

// The merged packet. own may be empty (no look: the source's packet as it
// is); source may be empty (kalvenor's packet as it is).
std::string xmp_merge(const char *source, size_t source_length, const char *own,
                      size_t own_length);

#endif
