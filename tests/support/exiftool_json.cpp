/*
 * Runs exiftool with JSON output and flattens the result into records of family, group, document,
 * name and value. A small cursor-based parser walks the text once, and the caller splits each key
 * at its colons as the pairs arrive. Parsing stops at the first malformed pair and keeps the
 * fields already read.
 */
#include "exiftool_json.h"

#include <cstdlib>

#include "command_process.h"
#include "test_env.h"

namespace {

// A reader of the JSON exiftool writes: one array of flat objects whose
// values are strings, numbers, literals or arrays of those.
struct Json {
    // Held by reference, so the text must outlive the parser.
    const std::string &s;
    size_t i = 0;
    // Once false it is never set back, so callers can test it after a whole value.
    bool ok = true;

    void space() {
        while (i < s.size() && (s[i] == ' ' || s[i] == '\n' || s[i] == '\r' || s[i] == '\t')) i++;
    }
    // Skips white space, then consumes c only if it is next. On a mismatch that character stays
    // unread, which lets callers try one delimiter after another.
    bool take(char c) {
        space();
        if (i < s.size() && s[i] == c) {
            i++;
            return true;
        }
        return false;
    }
    std::string string() {
        std::string out;
        if (!take('"')) {
            ok = false;
            return out;
        }
        while (i < s.size() && s[i] != '"') {
            char c = s[i++];
            if (c != '\\' || i >= s.size()) {
                out += c;
                continue;
            }
            char e = s[i++];
            switch (e) {
            case 'n': out += '\n'; break;
            case 't': out += '\t'; break;
            case 'r': out += '\r'; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'u': {
                unsigned code = (unsigned)strtoul(s.substr(i, 4).c_str(), nullptr, 16);
                i += 4;
                if (code < 0x80) {
                    out += (char)code;
                } else if (code < 0x800) {
                    out += (char)(0xC0 | code >> 6);
                    out += (char)(0x80 | (code & 0x3F));
                } else {
                    out += (char)(0xE0 | code >> 12);
                    out += (char)(0x80 | ((code >> 6) & 0x3F));
                    out += (char)(0x80 | (code & 0x3F));
                }
                break;
            }
            // Covers the escaped quote, backslash and slash, which stand for themselves.
            default: out += e;
            }
        }
        if (!take('"')) ok = false;
        return out;
    }
    // Strings lose their quotes, so "1" and 1 read the same. Arrays are rebuilt without spaces
    // through recursion: [ "a", 2 ] becomes [a,2].
    std::string value() {
        space();
        if (i >= s.size()) {
            ok = false;
            return "";
        }
        if (s[i] == '"') return string();
        if (s[i] == '[') {
            i++;
            std::string out = "[";
            if (!take(']')) {
                do {
                    if (out.size() > 1) out += ",";
                    out += value();
                } while (ok && take(','));
                if (!take(']')) ok = false;
            }
            return out + "]";
        }
        size_t start = i;
        while (i < s.size() && s[i] != ',' && s[i] != '}' && s[i] != ']' && s[i] != '\n') i++;
        std::string token = s.substr(start, i - start);
        while (!token.empty() && token.back() == ' ') token.pop_back();
        return token;
    }
};

}  // namespace

std::vector<ExifField> exiftool_fields(const std::string &path) {
    std::vector<ExifField> fields;
    if (!file_exists("/usr/bin/exiftool")) return fields;
    RunResult r = run_command({"/usr/bin/exiftool", "-j", "-n", "-a", "-G0:1:3", path});
    if (r.exit_code != 0) return fields;
    Json j{r.out};
    // Only the first object of the array is read, which is enough for the single path passed
    // above.
    if (!j.take('[') || !j.take('{')) return fields;
    do {
        std::string key = j.string();
        if (!j.take(':')) break;
        std::string value = j.value();
        if (!j.ok) break;
        // "Family0:Group:Doc:Name", or "Family0:Doc:Name" when the group has
        // the family's name.
        std::vector<std::string> parts;
        // Cuts the key at every colon: "EXIF:IFD0:Main:Make" gives four parts.
        for (size_t at = 0;;) {
            size_t colon = key.find(':', at);
            parts.push_back(key.substr(at, colon == std::string::npos ? colon : colon - at));
            if (colon == std::string::npos) break;
            at = colon + 1;
        }
        if (parts.size() == 3) parts.insert(parts.begin() + 1, parts[0]);
        // In a do-while loop, continue still evaluates the condition, so the comma is consumed and
        // the next pair follows.
        if (parts.size() != 4) continue;  // SourceFile
        fields.push_back({parts[0], parts[1], parts[2], parts[3], value});
    } while (j.take(','));
    return fields;
}

// Fields of embedded documents are left out. Repeated tags each give a value, in exiftool's order,
// and no match gives an empty vector.
std::vector<std::string> exif_values(const std::vector<ExifField> &fields,
                                     const std::string &group, const std::string &name) {
    std::vector<std::string> out;
    for (const ExifField &f : fields)
        if (f.doc == "Main" && f.group == group && f.name == name) out.push_back(f.value);
    return out;
}
