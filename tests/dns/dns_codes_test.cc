// Tests of the DNS code tables in both directions.

#include <gtest/gtest.h>
#include <zembra/dnscodes.h>

#include <cstring>
#include <string>

namespace {

// Each case names a lookup, a value and the exact text expected. Unknown rcodes, types and classes
// give X-UNKN, whereas rcode_text gives "Unknown error" instead, even for the largest int. The
// values 3842 and 3843 lie far above the others yet have names of their own.
TEST(DnsCodes, ValueToText) {
    const struct {
        const char *(*function)(int);
        const char *name;
        int value;
        const char *text;
    } cases[] = {
        {dns_rcode_enum, "rcode_enum 0", 0, "OKAY"},
        {dns_rcode_enum, "rcode_enum 4", 4, "NOT_IMPLEMENTED"},
        {dns_rcode_enum, "rcode_enum 10", 10, "NOTZONE"},
        {dns_rcode_enum, "rcode_enum 11", 11, "X-UNKN"},
        {dns_rcode_enum, "rcode_enum 15", 15, "X-UNKN"},
        {dns_rcode_enum, "rcode_enum 23", 23, "BADCOOKIE"},
        {dns_rcode_enum, "rcode_enum 3842", 3842, "NO_MEMORY"},
        {dns_rcode_enum, "rcode_enum 3843", 3843, "BAD_STRING"},
        {dns_rcode_enum, "rcode_enum 3844", 3844, "X-UNKN"},
        {dns_rcode_text, "rcode_text 0", 0, "No error"},
        {dns_rcode_text, "rcode_text 3", 3, "Non-existant domain"},
        {dns_rcode_text, "rcode_text 11", 11, "Unknown error"},
        {dns_rcode_text, "rcode_text 16", 16, "Bad OPT version/TSIG failed"},
        {dns_rcode_text, "rcode_text 23", 23, "Bad/missing server cookie"},
        {dns_rcode_text, "rcode_text 3842", 3842, "No memory"},
        {dns_rcode_text, "rcode_text 3843", 3843, "Bad sring"},
        {dns_rcode_text, "rcode_text max", 0x7FFFFFFF, "Unknown error"},
        {dns_type_text, "type_text 1", 1, "A"},
        {dns_type_text, "type_text 23", 23, "NSAP-PTR"},
        {dns_type_text, "type_text 28", 28, "AAAA"},
        {dns_type_text, "type_text 51", 51, "NSEC3PARAM"},
        {dns_type_text, "type_text 54", 54, "X-UNKN"},
        {dns_type_text, "type_text 64", 64, "X-UNKN"},
        {dns_type_text, "type_text 65", 65, "HTTPS"},
        {dns_type_text, "type_text 0", 0, "X-UNKN"},
        {dns_type_text, "type_text 32769", 32769, "DLV"},
        {dns_type_text, "type_text 65535", 65535, "UNKNOWN"},
        {dns_type_text, "type_text 65536", 65536, "X-UNKN"},
        {dns_class_text, "class_text 1", 1, "IN"},
        {dns_class_text, "class_text 3", 3, "CH"},
        {dns_class_text, "class_text 5", 5, "X-UNKN"},
        {dns_class_text, "class_text 254", 254, "NONE"},
        {dns_class_text, "class_text 65280", 65280, "PRIVATE"},
        {dns_op_text, "op_text 0", 0, "QUERY"},
        {dns_op_text, "op_text 1", 1, "UKNOWN"},
        {dns_op_text, "op_text 3", 3, "X-UNKNOWN"},
        {dns_op_text, "op_text 5", 5, "UPDATE"},
        {dns_op_text, "op_text 6", 6, "X-UNKNOWN"},
    };
    for (const auto &c : cases) {
        // The whole table runs as one test, so the trace labels any failure with its case name.
        SCOPED_TRACE(c.name);
        EXPECT_STREQ(c.function(c.value), c.text);
    }
}

// Lookups by name ignore case, as aaaa and NsEc3PaRaM show. Unknown text, the empty string, NULL,
// a trailing space and the TYPE28 form all give 65535. The text "null" is type 10, not a miss. The
// cases at 15 and 16 characters mark the longest name that can still match.
TEST(DnsCodes, TextToValue) {
    const struct {
        uint32_t (*function)(const char *);
        const char *name;
        const char *text;
        uint32_t value;
    } cases[] = {
        {dns_type_value, "type A", "A", 1},
        {dns_type_value, "type aaaa", "aaaa", 28},
        {dns_type_value, "type NsEc3PaRaM", "NsEc3PaRaM", 51},
        {dns_type_value, "type nsap-ptr", "nsap-ptr", 23},
        {dns_type_value, "type TYPE28", "TYPE28", 65535},
        {dns_type_value, "type empty", "", 65535},
        {dns_type_value, "type NULL", nullptr, 65535},
        {dns_type_value, "type 'A '", "A ", 65535},
        {dns_type_value, "type unknown", "unknown", 65535},
        {dns_type_value, "type null", "null", 10},
        {dns_class_value, "class in", "in", 1},
        {dns_class_value, "class Hs", "Hs", 4},
        {dns_class_value, "class any", "any", 255},
        {dns_class_value, "class INET", "INET", 65535},
        {dns_op_value, "op notify", "notify", 4},
        {dns_op_value, "op QUERY", "QUERY", 0},
        {dns_op_value, "op unknown", "unknown", 1},
        {dns_op_value, "op UKNOWN", "UKNOWN", 1},
        {dns_op_value, "op IQUERY", "IQUERY", 1},
        {dns_op_value, "op update", "update", 5},
        {dns_rcode_value, "rcode okay", "okay", 0},
        {dns_rcode_value, "rcode BadCookie", "BadCookie", 23},
        {dns_rcode_value, "rcode no_memory", "no_memory", 3842},
        {dns_rcode_value, "rcode not_implemented", "not_implemented", 4},
        {dns_rcode_value, "rcode NXDOMAIN", "NXDOMAIN", 4},
        {dns_rcode_value, "rcode 15 characters", "SERVER_FAILURE", 2},
        // Longer than 15 characters never matches, even when the first 15 do.
        {dns_rcode_value, "rcode 16 characters", "NOT_IMPLEMENTEDX", 4},
        {dns_rcode_value, "rcode FORMAT_ERROR + 'S'", "FORMAT_ERRORS", 4},
        {dns_type_value, "type very long", "NSEC3PARAMNSEC3PARAM", 65535},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.function(c.text), c.value);
    }
}

// Every name that value-to-text gives is found again by text-to-value, in
// upper and lower case.
TEST(DnsCodes, TypeAndClassTablesRoundTrip) {
    // The loop runs one step past 65535, so the first value outside 16 bits must also read as
    // unknown. Every value whose text is not X-UNKN is counted and must be found again by name.
    int types = 0;
    int classes = 0;
    for (int v = 0; v <= 65536; v++) {
        const std::string type = dns_type_text(v);
        if (type != "X-UNKN") {
            types++;
            std::string lower = type;
            // The lower-case copy checks that type lookup ignores case. tolower needs a value that
            // fits unsigned char, hence the cast.
            for (char &ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
            EXPECT_EQ(dns_type_value(type.c_str()), static_cast<uint32_t>(v)) << type;
            EXPECT_EQ(dns_type_value(lower.c_str()), static_cast<uint32_t>(v)) << lower;
        }
        // Class names are only looked up again in the case that dns_class_text gives.
        const std::string dclass = dns_class_text(v);
        if (dclass != "X-UNKN") {
            classes++;
            EXPECT_EQ(dns_class_value(dclass.c_str()), static_cast<uint32_t>(v)) << dclass;
        }
    }
    // The tables are the registry's: 90 types and 8 classes.
    EXPECT_EQ(types, 90);
    EXPECT_EQ(classes, 8);
}

// The test walks the exported rcode table up to the entry whose text is NULL. Values must rise
// strictly, and each entry must agree with dns_rcode_enum and dns_rcode_value and have a
// description other than the fallback. There must be 21 entries before the terminator, whose value
// is 0.
TEST(DnsCodes, ExportedRcodeTableMatchesTheLookups) {
    size_t i = 0;
    uint32_t previous = 0;
    // The index i outlives the loop so that the entry count and the terminator can be checked
    // afterwards.
    for (; c_dns_rcode_enum[i].text != nullptr; i++) {
        const dnsCode_t &entry = c_dns_rcode_enum[i];
        SCOPED_TRACE(entry.text);
        // The first entry has no predecessor, so previous starts at 0 only as a placeholder.
        if (i > 0) {
            EXPECT_GT(entry.value, previous);
        }
        previous = entry.value;
        EXPECT_STREQ(dns_rcode_enum(static_cast<int>(entry.value)), entry.text);
        EXPECT_EQ(dns_rcode_value(entry.text), entry.value);
        EXPECT_STRNE(dns_rcode_text(static_cast<int>(entry.value)), "Unknown error");
    }
    EXPECT_EQ(i, 21u);
    EXPECT_EQ(c_dns_rcode_enum[i].value, 0u);
}

// Negative values are not treated as unknown. The process dies, and what it writes to stderr must
// contain "v >= 0".
TEST(DnsCodesDeathTest, NegativeValueStopsTheProcess) {
    EXPECT_DEATH(dns_type_text(-1), "v >= 0");
    EXPECT_DEATH(dns_rcode_text(-5), "v >= 0");
    EXPECT_DEATH(dns_op_text(-1), "v >= 0");
}

}  // namespace
