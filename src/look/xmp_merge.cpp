#include "look/xmp_merge.h"

#include <cctype>
#include <set>

namespace {

bool name_char(char c) { return isalnum((unsigned char)c) || c == '_' || c == '-' || c == '.'; }

// The crs: property names a packet sets, as attributes or as elements.
std::set<std::string> crs_names(const std::string &p) {
    std::set<std::string> names;
    for (size_t at = p.find("crs:"); at != std::string::npos; at = p.find("crs:", at + 4)) {
        if (at >= 6 && p.compare(at - 6, 6, "xmlns:") == 0) continue;
        size_t end = at + 4;
        while (end < p.size() && name_char(p[end])) end++;
        if (end > at + 4) names.insert(p.substr(at + 4, end - at - 4));
    }
    return names;
}

// The end of the attribute value beginning at the quote at q, or npos.
size_t value_end(const std::string &p, size_t q) {
    if (q >= p.size() || (p[q] != '"' && p[q] != '\'')) return std::string::npos;
    size_t close = p.find(p[q], q + 1);
    return close == std::string::npos ? close : close + 1;
}

// Removes the source's own settings of `name`: attributes crs:name="..."
// and elements <crs:name .../> or <crs:name ...>...</crs:name>. False when
// the packet is not shaped as expected.
bool remove_property(std::string &p, const std::string &name) {
    const std::string attr = "crs:" + name;
    for (size_t at = p.find(attr); at != std::string::npos; at = p.find(attr, at)) {
        size_t after = at + attr.size();
        if (after < p.size() && name_char(p[after])) {
            at = after;
            continue;  // a longer name
        }
        bool element = at > 0 && p[at - 1] == '<';
        bool closing = at > 1 && p[at - 1] == '/' && p[at - 2] == '<';
        if (closing) return false;  // a closing tag before its opening one
        if (element) {
            size_t open_end = p.find('>', after);
            if (open_end == std::string::npos) return false;
            size_t end;
            if (p[open_end - 1] == '/') {
                end = open_end + 1;
            } else {
                size_t close = p.find("</" + attr + ">", open_end);
                if (close == std::string::npos) return false;
                end = close + attr.size() + 3;
            }
            p.erase(at - 1, end - (at - 1));
            at -= 1;
            continue;
        }
        size_t eq = after;
        while (eq < p.size() && isspace((unsigned char)p[eq])) eq++;
        if (eq >= p.size() || p[eq] != '=') {
            at = after;
            continue;  // neither attribute nor element: some text
        }
        size_t q = eq + 1;
        while (q < p.size() && isspace((unsigned char)p[q])) q++;
        size_t end = value_end(p, q);
        if (end == std::string::npos) return false;
        size_t from = at;
        while (from > 0 && isspace((unsigned char)p[from - 1])) from--;
        p.erase(from, end - from);
        at = from;
    }
    return true;
}

// Kalvenor's rdf:Description element, its namespace declaration included.
std::string own_description(const std::string &own) {
    size_t from = own.find("<rdf:Description");
    size_t to = own.rfind("</rdf:Description>");
    if (from == std::string::npos || to == std::string::npos || to < from) return "";
    std::string d = own.substr(from, to + 18 - from);
    // The namespace is declared on the packet's own elements above it.
    if (d.find("xmlns:crs=") == std::string::npos)
        d.insert(16, " xmlns:crs=\"http://ns.adobe.com/camera-raw-settings/1.0/\"");
    return d;
}

}  // namespace

std::string xmp_merge(const char *source, size_t source_length, const char *own,
                      size_t own_length) {
    std::string s(source ? source : "", source ? source_length : 0);
    std::string o(own ? own : "", own ? own_length : 0);
    // A value may end in padding zeros.
    while (!s.empty() && s.back() == '\0') s.pop_back();
    if (o.empty()) return s;
    if (s.empty()) return o;
    size_t rdf_end = s.rfind("</rdf:RDF>");
    std::string description = own_description(o);
    if (rdf_end == std::string::npos || description.empty()) return o;
    std::string merged = s;
    for (const std::string &name : crs_names(description))
        if (!remove_property(merged, name)) return o;
    rdf_end = merged.rfind("</rdf:RDF>");
    if (rdf_end == std::string::npos) return o;
    merged.insert(rdf_end, " " + description + "\n");
    return merged;
}
