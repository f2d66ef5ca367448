// The values a redaction replaces, each with its pseudonym, and the forms in
// which they are looked for: a text form for what is written as text, byte
// forms for world-wide names held as numbers in binary data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "host/image/model_text.h"

namespace host::redacting {

// What a value is. The order is the order of the kinds lines, and a value
// found as two kinds counts as the first.
enum class kind { serial, devid_serial, wwn, bios_serial, uuid, host_name, domain, address };

// How an occurrence of a form is told from a piece of something longer.
enum class edge {
    alnum,   // no letter or digit next to it
    name,    // no letter, digit, '-' or '_' next to it, and no node or minor name of a device path
    hex,     // no hexadecimal digit next to it (a cXtWWNdN name may follow with "d")
    octets,  // no digit next to it, and no ".digit" (a dotted quad)
    colons,  // no hexadecimal digit or colon next to it (a hardware or IPv6 address)
    none,    // bytes of binary data
};

// Where a form is replaced; the places of a file are a mask of these.
enum place : unsigned {
    in_paths = 1,     // entry names, link targets, lists of device paths
    in_text = 2,      // free text: logs, command outputs, model comments
    in_ident = 4,     // identity data: INQUIRY, VPD pages 80 and 83, device IDs
    in_config = 8,    // adapter pages, facts and properties
    in_sectors = 16,  // disk contents, log and SMART pages, the boot program
    in_hosts = 32,    // etc/nodename and etc/hosts
    in_smbios = 64,   // the BIOS report
};

struct form {
    std::string from, to;  // of the same length
    edge bound = edge::alnum;
    unsigned places = 0;
    bool upper = false;    // hexadecimal written in capitals
    bool paired = false;   // one of the text pairs
    // Found in any case of its letters, and replaced by the pseudonym in
    // the case of each occurrence: a value is the same whatever its case.
    bool fold = false;
};

class value_book {
public:
    // A value found as text (blanks and NULs around it are dropped). Values
    // that cannot identify anything (too short, placeholders such as "Not
    // Specified", one character repeated) are not kept. Values that differ
    // only in the case of their letters are one value.
    void add_text(kind k, std::string_view value);
    // A world-wide name by its bytes (8, 12 or 16), most significant first;
    // `naa` when it carries an NAA field in its first four bits.
    void add_wwn(const std::vector<unsigned char>& bytes, bool naa);
    // A word of the identity data (vendor, product, revision, the BIOS
    // report's maker and product): no serial number or host name is ever
    // that word.
    void forbid(std::string_view word);

    // Gives every value its pseudonym, drawn from a generator seeded with
    // `key`, and returns the forms to look for.
    std::vector<form> assign(std::uint64_t key);
    // One line a kind, in kind order: "48 serial numbers".
    std::vector<std::string> kinds() const;
    // The values of kind `k` found so far, in small letters.
    std::vector<std::string> values_of(kind k) const;

private:
    struct name_value {
        kind what;
        std::string pseudonym;            // in small letters
        std::set<std::string> spellings;  // the cases the value was found in
    };
    struct wwn_value {
        bool naa = false;
        std::vector<unsigned char> pseudonym;
    };
    const name_value* longer_serial(const std::string& v) const;
    bool derived(const std::string& v, kind k) const;
    std::string derived_pseudonym(const std::string& v, kind k) const;

    std::map<std::string, name_value> texts_;  // by the value in small letters
    std::map<std::vector<unsigned char>, wwn_value> wwns_;
    std::set<std::string> forbidden_;
};

// The value of a hexadecimal digit, -1 for any other character (the model
// reader's own).
inline int hex_value(char c) { return hex_digit(c); }
// Bytes of a run of hexadecimal digits (an even number of them).
std::vector<unsigned char> hex_bytes(std::string_view digits);
// Digits of bytes, in capitals or not.
std::string hex_text(const std::vector<unsigned char>& bytes, bool upper);

// Whether a form stands apart, as `bound` says, between the character
// `before` it and the two that follow it (`upper`: hexadecimal in capitals).
// Blanks stand for the ends of the data.
bool stands_apart(char before, char after, char later, edge bound, bool upper);
// The same for the `len` characters of `data` at `at`.
bool bounded(std::string_view data, std::size_t at, std::size_t len, edge bound, bool upper);

// The length of the dotted quad that begins at `at` (four decimal octets of
// at most 255, no leading zeros), bounded as edge::octets says; 0 if none.
std::size_t dotted_quad_at(std::string_view text, std::size_t at);
// The length of the hardware address "hh:hh:hh:hh:hh:hh" or of the UUID
// that begins at `at`, bounded as their edges say; 0 if none.
std::size_t hardware_address_at(std::string_view text, std::size_t at);
std::size_t uuid_at(std::string_view text, std::size_t at);
// The length of the IPv6 address that begins at `at` (groups of hex digits
// and colons, at most one "::", perhaps a dotted quad last), bounded as
// edge::colons says; 0 if none.
std::size_t ipv6_at(std::string_view text, std::size_t at);
// An address that names no one: loopback, unspecified, broadcast.
bool common_address(std::string_view address);
// A host name every host has ("localhost", "loghost").
bool common_name(std::string_view name);

}  // namespace host::redacting
