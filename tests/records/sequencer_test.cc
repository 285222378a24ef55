// The record sequencer: conversions, variable lengths, skip runs, lengths,
// failures, sub-template lists and the value stack.

#include <gtest/gtest.h>
#include <zembra/zbxV3.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "v3_builder.h"

namespace {

using zbtest::Append;
using zbtest::BE;
using zbtest::Bytes;
using zbtest::Compiled;
using zbtest::OutputRecord;
using zbtest::RecordBuilder;
using zbtest::Seq;
using zbtest::Used;

constexpr uint16_t kVar = 0xFFFF;

// DataOf returns the data bytes of the first element of `record` with `id`.
std::vector<uint8_t> DataOf(const std::vector<uint8_t> &record, uint16_t id) {
    size_t offset = sizeof(recordHeaderV3_t);
    while (offset + sizeof(elementHeader_t) <= record.size()) {
        elementHeader_t element;
        std::memcpy(&element, record.data() + offset, sizeof(element));
        if (element.length < sizeof(elementHeader_t)) break;
        if (element.type == id) {
            return std::vector<uint8_t>(record.begin() + static_cast<long>(offset + 4),
                                        record.begin() + static_cast<long>(offset + element.length));
        }
        offset += element.length;
    }
    return {};
}

struct ConversionCase {
    const char *name;
    std::vector<uint8_t> input;
    uint16_t outputLength;
    uint16_t copyMode;
    std::vector<uint8_t> expected;  // first data bytes of the element
    uint64_t stacked;               // value expected on the stack (numeric only)
};

std::vector<ConversionCase> ConversionCases() {
    const std::vector<uint8_t> seq16 = Bytes({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16});
    std::vector<uint8_t> seq20 = seq16;
    Append(seq20, Bytes({17, 18, 19, 20}));
    const std::vector<uint8_t> seq12(seq16.begin(), seq16.begin() + 12);
    const std::vector<uint8_t> seq9(seq16.begin(), seq16.begin() + 9);
    return {
        {"1 byte to u32", Bytes({0x05}), 4, 0, Bytes({5, 0, 0, 0, 0}), 5},
        {"1 byte to u8", Bytes({0xAB}), 1, 0, Bytes({0xAB, 0}), 0xAB},
        {"1 byte to u64", Bytes({0x80}), 8, 0, Bytes({0x80, 0, 0, 0, 0, 0, 0, 0, 0}), 0x80},
        {"2 bytes to u16", Bytes({0x12, 0x34}), 2, 0, Bytes({0x34, 0x12, 0}), 0x1234},
        {"2 bytes truncated to u8", Bytes({0x12, 0x34}), 1, 0, Bytes({0x34, 0}), 0x1234},
        {"3 bytes to u32", Bytes({1, 2, 3}), 4, 0, Bytes({3, 2, 1, 0, 0}), 0x010203},
        {"3 bytes to 3 bytes", Bytes({1, 2, 3}), 3, 0, Bytes({3, 2, 1, 0}), 0x010203},
        {"4 bytes zero-extended to u64", Bytes({0xFF, 0, 0, 1}), 8, 0, Bytes({1, 0, 0, 0xFF, 0, 0, 0, 0, 0}),
         0xFF000001},
        {"4 bytes truncated to u16", Bytes({0xDE, 0xAD, 0xBE, 0xEF}), 2, 0, Bytes({0xEF, 0xBE, 0}), 0xDEADBEEF},
        {"5 bytes to u64", Bytes({1, 2, 3, 4, 5}), 8, 0, Bytes({5, 4, 3, 2, 1, 0, 0, 0}), 0x0102030405},
        {"6-byte MAC to u64", Bytes({0x00, 0x1B, 0x21, 0x3C, 0x4D, 0x5E}), 8, 0,
         Bytes({0x5E, 0x4D, 0x3C, 0x21, 0x1B, 0x00, 0, 0}), 0x001B213C4D5E},
        {"6 bytes to 6 bytes", Bytes({1, 2, 3, 4, 5, 6}), 6, 0, Bytes({6, 5, 4, 3, 2, 1, 0}), 0x010203040506},
        {"7 bytes to u64", Bytes({1, 2, 3, 4, 5, 6, 7}), 8, 0, Bytes({7, 6, 5, 4, 3, 2, 1, 0}), 0x01020304050607},
        {"8 bytes to u64", Bytes({1, 2, 3, 4, 5, 6, 7, 8}), 8, 0, Bytes({8, 7, 6, 5, 4, 3, 2, 1}), 0x0102030405060708},
        {"8 bytes keep their low 32 bits", Bytes({1, 2, 3, 4, 5, 6, 7, 8}), 4, 0, Bytes({8, 7, 6, 5, 0}),
         0x0102030405060708},
        {"16 bytes to two words", seq16, 16, 0, Bytes({8, 7, 6, 5, 4, 3, 2, 1, 16, 15, 14, 13, 12, 11, 10, 9, 0}),
         0x0102030405060708},
        {"16 bytes to u64 keep the first word", seq16, 8, 0, Bytes({8, 7, 6, 5, 4, 3, 2, 1, 0}), 0x0102030405060708},
        {"9 bytes copied unchanged", seq9, 9, 0, Bytes({1, 2, 3, 4, 5, 6, 7, 8, 9, 0}), 0x0807060504030201},
        {"12 bytes to u32 take the first raw bytes", seq12, 4, 0, Bytes({1, 2, 3, 4, 0}), 0x0807060504030201},
        {"copy mode 2 keeps network order", Bytes({0x12, 0x34, 0x56, 0x78}), 4, 2, Bytes({0x12, 0x34, 0x56, 0x78, 0}),
         0},
        {"20 bytes copied raw", seq20, 20, 0, seq20, 0},
        {"20 bytes copied raw into 8", seq20, 8, 0, Bytes({1, 2, 3, 4, 5, 6, 7, 8, 0}), 0},
        {"output length 0 stores nothing", Bytes({1, 2, 3, 4}), 0, 0, Bytes({0, 0, 0, 0}), 0x01020304},
    };
}

TEST(SequencerRun, ConvertsNumbersOfEveryWidth) {
    for (const ConversionCase &c : ConversionCases()) {
        SCOPED_TRACE(c.name);
        const auto length = static_cast<uint16_t>(c.input.size());
        // EXcntFlow has 24 data bytes: room for every width at offset 0.
        Compiled compiled({Seq(1, length, EXcntFlow, 0, c.outputLength, 3, c.copyMode)});
        ASSERT_NE(compiled.ids, nullptr);
        std::vector<uint8_t> out = OutputRecord(256);
        uint64_t stack[4] = {0, 0, 0, 0};
        ASSERT_EQ(SequencerRun(&compiled.sequencer, c.input.data(), c.input.size(), out.data(), out.size(), stack), 0);
        const std::vector<uint8_t> data = DataOf(Used(out), EXcntFlow);
        ASSERT_EQ(data.size(), 24u);
        EXPECT_EQ(std::vector<uint8_t>(data.begin(), data.begin() + static_cast<long>(c.expected.size())), c.expected);
        EXPECT_EQ(stack[3], c.stacked);
        EXPECT_EQ(stack[0], 0u);
    }
}

TEST(SequencerRun, ReadsVariableLengthPrefixes) {
    struct Case {
        const char *name;
        std::vector<uint8_t> prefix;
        size_t length;
    };
    const Case cases[] = {
        {"one prefix byte", Bytes({5}), 5},
        {"empty field", Bytes({0}), 0},
        {"254 in one byte", Bytes({254}), 254},
        {"255 announces a u16", Bytes({0xFF, 0x01, 0x00}), 256},
        {"u16 below 255", Bytes({0xFF, 0x00, 0x10}), 16},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Compiled compiled({Seq(1, 4, EXipInfo, 0, 4), Seq(95, kVar, EXinPayload, 0, kVar)});
        std::vector<uint8_t> input = Bytes({0, 0, 9, 64});
        Append(input, c.prefix);
        for (size_t i = 0; i < c.length; i++) input.push_back(static_cast<uint8_t>(i));
        std::vector<uint8_t> out = OutputRecord(1024);
        ASSERT_EQ(SequencerRun(&compiled.sequencer, input.data(), input.size(), out.data(), out.size(), nullptr), 0);
        EXPECT_EQ(compiled.sequencer.inLength, input.size());
        EXPECT_EQ(compiled.sequencer.outLength, EXipInfoSize + 4 + c.length);
        const std::vector<uint8_t> payload = DataOf(Used(out), EXinPayload);
        EXPECT_EQ(payload, std::vector<uint8_t>(input.end() - static_cast<long>(c.length), input.end()));
        EXPECT_EQ(VerifyV3Record(out.data()), 1);
    }
}

TEST(SequencerRun, CopiesAVariableFieldIntoAFixedOutput) {
    // A user name of any length lands in the 66-byte username field.
    Compiled compiled({Seq(371, kVar, EXnselUser, 0, 65)});
    EXPECT_EQ(compiled.sequencer.inLength, 0u);
    EXPECT_EQ(compiled.sequencer.outLength, static_cast<size_t>(EXnselUserSize));
    EXPECT_EQ(CalcOutRecordSize(&compiled.sequencer), static_cast<size_t>(EXnselUserSize));
    std::vector<uint8_t> input = Bytes({5, 'a', 'l', 'i', 'c', 'e'});
    std::vector<uint8_t> out = OutputRecord(256);
    ASSERT_EQ(SequencerRun(&compiled.sequencer, input.data(), input.size(), out.data(), out.size(), nullptr), 0);
    const std::vector<uint8_t> data = DataOf(Used(out), EXnselUser);
    ASSERT_EQ(data.size(), 68u);
    EXPECT_STREQ(reinterpret_cast<const char *>(data.data()), "alice");
}

TEST(SetupSequencer, MergesAdjacentFixedSkipEntries) {
    Compiled compiled({Seq(0, 4, 0, 0, 0), Seq(0, 6, 0, 0, 0), Seq(7, 2, EXgenericFlow, 40, 2), Seq(0, kVar, 0, 0, 0),
                       Seq(0, 3, 0, 0, 0), Seq(0, 1, 0, 0, 0), Seq(0, kVar, 0, 0, 0)});
    ASSERT_NE(compiled.ids, nullptr);
    const sequencer_t &s = compiled.sequencer;
    ASSERT_EQ(s.numSequences, 5u);
    EXPECT_EQ(s.sequenceTable[0].inputLength, 10);  // 4 + 6
    EXPECT_EQ(s.sequenceTable[1].inputType, 7);
    EXPECT_EQ(s.sequenceTable[2].inputLength, kVar);  // never merged
    EXPECT_EQ(s.sequenceTable[3].inputLength, 4);     // 3 + 1
    EXPECT_EQ(s.sequenceTable[4].inputLength, kVar);

    std::vector<uint8_t> input(10, 0xAA);
    BE(input, 443, 2);
    Append(input, Bytes({2, 0xBB, 0xBB, 0, 0, 0, 0, 1, 0xCC}));
    std::vector<uint8_t> out = OutputRecord(256);
    ASSERT_EQ(SequencerRun(&compiled.sequencer, input.data(), input.size(), out.data(), out.size(), nullptr), 0);
    EXPECT_EQ(s.inLength, input.size());
    EXgenericFlow_t flow;
    std::memcpy(&flow, DataOf(Used(out), EXgenericFlow).data(), sizeof(flow));
    EXPECT_EQ(flow.srcPort, 443);
}

TEST(SetupSequencer, MergedSkipLengthNeverReachesTheVariableMarker) {
    // 0xFFF0 + 0x0F would read as "variable length" and 0xFFF0 + 0x20 would
    // wrap: both stay separate entries and skip the right number of bytes.
    Compiled compiled(
        {Seq(0, 0xFFF0, 0, 0, 0), Seq(0, 0x0F, 0, 0, 0), Seq(0, 0x20, 0, 0, 0), Seq(4, 1, EXgenericFlow, 44, 1)});
    ASSERT_NE(compiled.ids, nullptr);
    const sequencer_t &s = compiled.sequencer;
    ASSERT_EQ(s.numSequences, 3u);
    EXPECT_EQ(s.sequenceTable[0].inputLength, 0xFFF0);
    EXPECT_EQ(s.sequenceTable[1].inputLength, 0x0F + 0x20);
    EXPECT_EQ(s.inLength, 0xFFF0u + 0x0F + 0x20 + 1);
    std::vector<uint8_t> input(0xFFF0 + 0x0F + 0x20, 0);
    input.push_back(17);
    std::vector<uint8_t> out = OutputRecord(256);
    ASSERT_EQ(SequencerRun(&compiled.sequencer, input.data(), input.size(), out.data(), out.size(), nullptr), 0);
    EXPECT_EQ(DataOf(Used(out), EXgenericFlow)[44], 17);
}

TEST(SetupSequencer, ReportsLengthsAndTheProducedExtensions) {
    struct Case {
        const char *name;
        std::vector<sequence_t> table;
        size_t inLength;
        size_t outLength;
        std::vector<uint16_t> ids;
        size_t reserve;
    };
    const std::vector<Case> cases = {
        {"fixed",
         {Seq(8, 4, EXipv4Flow, 0, 4), Seq(7, 2, EXgenericFlow, 40, 2), Seq(12, 4, EXipv4Flow, 4, 4)},
         10,
         EXipv4FlowSize + EXgenericFlowSize,
         {EXgenericFlow, EXipv4Flow},
         EXipv4FlowSize + EXgenericFlowSize},
        {"variable input and output",
         {Seq(8, 4, EXipv4Flow, 0, 4), Seq(95, kVar, EXnbarApp, 0, kVar)},
         0,
         0,
         {EXipv4Flow, EXnbarApp},
         1024},
        {"fixed input to variable output takes the input length",
         {Seq(95, 7, EXnbarApp, 0, kVar)},
         7,
         EXnbarAppSize + 7,
         {EXnbarApp},
         EXnbarAppSize + 7},
        {"stack-only and skip entries produce no element",
         {Seq(22, 4, 0, 0, 0, 1), Seq(0, 4, 0, 0, 0)},
         8,
         0,
         {},
         1024},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Compiled compiled(c.table);
        ASSERT_NE(compiled.ids, nullptr);
        EXPECT_EQ(compiled.sequencer.inLength, c.inLength);
        EXPECT_EQ(compiled.sequencer.outLength, c.outLength);
        EXPECT_EQ(compiled.sequencer.numElements, c.ids.size());
        EXPECT_EQ(compiled.Ids(), c.ids);
        EXPECT_EQ(CalcOutRecordSize(&compiled.sequencer), c.reserve);
    }
}

TEST(SequencerRun, ReportsConsumedAndAppendedBytesAfterARun) {
    Compiled compiled({Seq(8, 4, EXipv4Flow, 0, 4), Seq(95, kVar, EXnbarApp, 0, kVar)});
    std::vector<uint8_t> input = Bytes({10, 0, 0, 1, 3, 'a', 'b', 'c'});
    std::vector<uint8_t> out = OutputRecord(256);
    ASSERT_EQ(SequencerRun(&compiled.sequencer, input.data(), input.size(), out.data(), out.size(), nullptr), 0);
    EXPECT_EQ(compiled.sequencer.inLength, 8u);
    EXPECT_EQ(compiled.sequencer.outLength, static_cast<size_t>(EXipv4FlowSize + EXnbarAppSize + 3));
    // The last record's size says nothing about the next one.
    EXPECT_EQ(CalcOutRecordSize(&compiled.sequencer), 1024u);

    const RecordBuilder expected =
        RecordBuilder().Add(EXipv4Flow, EXipv4Flow_t{0x0A000001, 0}).AddBytes(EXnbarApp, "abc", 3);
    EXPECT_EQ(Used(out), expected.Bytes());

    // A run over nothing changes nothing.
    ASSERT_EQ(SequencerRun(&compiled.sequencer, input.data(), 0, out.data(), out.size(), nullptr), 0);
    EXPECT_EQ(compiled.sequencer.inLength, 8u);
    EXPECT_EQ(Used(out), expected.Bytes());
}

TEST(SequencerRun, WithoutEntriesConsumesNothing) {
    Compiled compiled({});
    ASSERT_NE(compiled.ids, nullptr);
    compiled.sequencer.inLength = 99;
    std::vector<uint8_t> out = OutputRecord(64);
    const uint8_t input[4] = {1, 2, 3, 4};
    EXPECT_EQ(SequencerRun(&compiled.sequencer, input, 4, out.data(), out.size(), nullptr), 0);
    EXPECT_EQ(compiled.sequencer.inLength, 0u);
    EXPECT_EQ(compiled.sequencer.outLength, 0u);
}

TEST(SequencerRun, FailsWhenTheOutputIsTooSmall) {
    Compiled compiled({Seq(8, 4, EXipv4Flow, 0, 4), Seq(1, 4, EXgenericFlow, 32, 8)});
    const std::vector<uint8_t> input = Bytes({10, 0, 0, 1, 0, 0, 1, 0});
    // Room for the header and the IPv4 element, not for the generic flow.
    std::vector<uint8_t> out = OutputRecord(12 + EXipv4FlowSize + EXgenericFlowSize - 1);
    EXPECT_EQ(SequencerRun(&compiled.sequencer, input.data(), input.size(), out.data(), out.size(), nullptr), -2);
    // The element that fitted stays, counted in the header.
    const recordHeaderV3_t header = RecordBuilder().Header();
    recordHeaderV3_t now;
    std::memcpy(&now, out.data(), sizeof(now));
    EXPECT_EQ(now.numElements, 1);
    EXPECT_EQ(now.size, header.size + EXipv4FlowSize);
    EXPECT_EQ(VerifyV3Record(out.data()), 1);

    uint8_t tiny[8] = {};
    EXPECT_EQ(SequencerRun(&compiled.sequencer, input.data(), input.size(), tiny, sizeof(tiny), nullptr), -2);
}

TEST(SequencerRun, NeverGrowsARecordBeyondItsSizeField) {
    // Two 40000-byte payloads fit a large buffer but not one record: the
    // 16-bit size would wrap.
    Compiled compiled({Seq(95, kVar, EXinPayload, 0, kVar), Seq(96, kVar, EXoutPayload, 0, kVar)});
    std::vector<uint8_t> input;
    for (int i = 0; i < 2; i++) {
        Append(input, Bytes({0xFF}));
        BE(input, 40000, 2);
        input.resize(input.size() + 40000, 0x55);
    }
    std::vector<uint8_t> out = OutputRecord(200000);
    EXPECT_EQ(SequencerRun(&compiled.sequencer, input.data(), input.size(), out.data(), out.size(), nullptr), -2);
    EXPECT_EQ(VerifyV3Record(out.data()), 1);
}

TEST(SequencerRun, FailsOnInputShorterThanItsTemplate) {
    struct Case {
        const char *name;
        std::vector<uint8_t> input;
    };
    const Case cases[] = {
        {"fixed field cut", Bytes({10, 0, 0})},
        {"prefix missing", Bytes({10, 0, 0, 1})},
        {"u16 prefix cut", Bytes({10, 0, 0, 1, 0xFF, 0x01})},
        {"variable field cut", Bytes({10, 0, 0, 1, 4, 'a', 'b'})},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Compiled compiled({Seq(8, 4, EXipv4Flow, 0, 4), Seq(95, kVar, EXnbarApp, 0, kVar)});
        // An exact-size copy: the sanitizers catch any read past the input.
        std::vector<uint8_t> input(c.input);
        std::vector<uint8_t> out = OutputRecord(256);
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(SequencerRun(&compiled.sequencer, input.data(), input.size(), out.data(), out.size(), nullptr), -1);
        EXPECT_NE(::testing::internal::GetCapturedStderr().find(
                      "SequencerRun() ERROR - Attempt to read beyond input stream size"),
                  std::string::npos);
    }
}

TEST(SequencerRun, KeepsValuesOnTheStack) {
    // Uptime-relative times go to the stack for the caller; raw copies and
    // entries without a stack slot do not touch it.
    Compiled compiled({Seq(22, 4, 0, 0, 0, 1), Seq(21, 4, EXgenericFlow, 0, 8, 2), Seq(82, 4, EXipInfo, 0, 4, 3, 2),
                       Seq(27, 16, 0, 0, 0, 4)});
    ASSERT_NE(compiled.ids, nullptr);
    std::vector<uint8_t> input;
    BE(input, 1000, 4);
    BE(input, 2000, 4);
    BE(input, 0x01020304, 4);
    BE(input, 0x20010DB800000000, 8);
    BE(input, 1, 8);
    uint64_t stack[5] = {0, 0, 0, 77, 0};
    std::vector<uint8_t> out = OutputRecord(256);
    ASSERT_EQ(SequencerRun(&compiled.sequencer, input.data(), input.size(), out.data(), out.size(), stack), 0);
    EXPECT_EQ(stack[1], 1000u);
    EXPECT_EQ(stack[2], 2000u);
    EXPECT_EQ(stack[3], 77u);
    EXPECT_EQ(stack[4], 0x20010DB800000000u);
    EXPECT_EQ(stack[0], 0u);
    // The same run without a stack still converts.
    std::vector<uint8_t> out2 = OutputRecord(256);
    ASSERT_EQ(SequencerRun(&compiled.sequencer, input.data(), input.size(), out2.data(), out2.size(), nullptr), 0);
    EXPECT_EQ(Used(out2), Used(out));
}

TEST(SequencerRun, LaterFieldsWinOverEarlierOnes) {
    // Stores into the same bytes and the same stack slot happen in template
    // order, whatever the widths of the fields.
    Compiled compiled({Seq(8, 4, EXipv4Flow, 0, 4, 1), Seq(9, 1, EXipv4Flow, 0, 1), Seq(12, 4, EXipv4Flow, 4, 4),
                       Seq(13, 2, EXipv4Flow, 4, 2, 1)});
    ASSERT_NE(compiled.ids, nullptr);
    const std::vector<uint8_t> input = Bytes({0x0A, 0x0B, 0x0C, 0x0D, 0x99, 0x01, 0x02, 0x03, 0x04, 0x77, 0x88});
    uint64_t stack[2] = {};
    std::vector<uint8_t> out = OutputRecord(64);
    ASSERT_EQ(SequencerRun(&compiled.sequencer, input.data(), input.size(), out.data(), out.size(), stack), 0);
    EXPECT_EQ(Used(out), RecordBuilder().Add(EXipv4Flow, EXipv4Flow_t{0x0A0B0C99, 0x01027788}).Bytes());
    EXPECT_EQ(stack[1], 0x7788u);
}

TEST(SetupSequencer, RejectsTablesWhoseStoresLeaveTheirElement) {
    struct Case {
        const char *name;
        std::vector<sequence_t> table;
        const char *message;
    };
    const std::vector<Case> cases = {
        {"extension id 43", {Seq(1, 4, 43, 0, 4)}, "extension id 43 out of range"},
        {"offset beyond the extension", {Seq(8, 4, EXipv4Flow, 8, 4)}, "does not fit extension EXipv4Flow"},
        {"field reaching past the extension", {Seq(8, 4, EXipv4Flow, 6, 4)}, "does not fit extension EXipv4Flow"},
        {"huge offset", {Seq(8, 4, EXipv4Flow, 0xFFFFFFFFFFFFFFF0ull, 4)}, "does not fit"},
        {"second variable output",
         {Seq(95, kVar, EXnbarApp, 0, kVar), Seq(96, kVar, EXnbarApp, 0, kVar)},
         "second variable-length output for extension EXnbarApp"},
        {"variable output after a fixed one",
         {Seq(1, 4, EXpfinfo, 4, 4), Seq(82, kVar, EXpfinfo, 20, kVar)},
         "second variable-length output"},
        {"fixed input to variable output overtaken by a fixed entry",
         {Seq(95, 10, EXlabel, 0, kVar), Seq(1, 0, EXlabel, 0, 0)},
         "does not fit extension EXlabel"},
        {"element larger than a record", {Seq(95, 65530, EXlabel, 0, kVar)}, "too large"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ::testing::internal::CaptureStderr();
        Compiled compiled(c.table);
        const std::string log = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(compiled.ids, nullptr);
        EXPECT_NE(log.find(c.message), std::string::npos) << log;
        // Runs of a rejected table store nothing.
        std::vector<uint8_t> input(70000, 1);
        std::vector<uint8_t> out = OutputRecord(128);
        EXPECT_EQ(SequencerRun(&compiled.sequencer, input.data(), input.size(), out.data(), out.size(), nullptr), 0);
        EXPECT_EQ(Used(out), RecordBuilder().Bytes());
    }
}

TEST(SetupSequencer, AcceptsAVariableNameAfterTheFixedPart) {
    // EXpfinfo: fixed fields, and the interface name appended after them by
    // the entry that creates the element.
    Compiled compiled({Seq(82, kVar, EXpfinfo, 20, kVar), Seq(1, 4, EXpfinfo, 4, 4)});
    ASSERT_NE(compiled.ids, nullptr);
    std::vector<uint8_t> input = Bytes({4, 'e', 'm', '0', 0, 0, 0, 0, 42});
    std::vector<uint8_t> out = OutputRecord(128);
    ASSERT_EQ(SequencerRun(&compiled.sequencer, input.data(), input.size(), out.data(), out.size(), nullptr), 0);
    const std::vector<uint8_t> data = DataOf(Used(out), EXpfinfo);
    ASSERT_EQ(data.size(), 24u);
    EXPECT_EQ(data[4], 42);
    EXPECT_STREQ(reinterpret_cast<const char *>(data.data() + 20), "em0");
}

TEST(ClearSequencer, ZeroesEverything) {
    sequencer_t s{};
    s.templateID = 300;
    s.next = &s;
    uint16_t *ids = SetupSequencer(&s, zbtest::MallocTable({Seq(8, 4, EXipv4Flow, 0, 4)}), 1);
    ClearSequencer(&s);
    std::free(ids);
    const sequencer_t zero{};
    EXPECT_EQ(std::memcmp(&s, &zero, sizeof(s)), 0);
    ClearSequencer(nullptr);
}

TEST(PrintSequencer, MatchesTheGoldenListing) {
    Compiled compiled({Seq(8, 4, EXipv4Flow, 0, 4), Seq(0, 2, 0, 0, 0), Seq(0, 2, 0, 0, 0), Seq(22, 4, 0, 0, 0, 1),
                       Seq(95, kVar, EXnbarApp, 0, kVar)},
                      259);
    ::testing::internal::CaptureStdout();
    PrintSequencer(&compiled.sequencer);
    const std::string printed = ::testing::internal::GetCapturedStdout();
    std::ifstream golden(ZB_TEST_DATA_DIR "/golden/print_sequencer.txt", std::ios::binary);
    ASSERT_TRUE(golden) << "missing golden file";
    std::stringstream expected;
    expected << golden.rdbuf();
    EXPECT_EQ(printed, expected.str());
}

// ---- Sub-template lists --------------------------------------------------

// A ring of two templates: 300 holds addresses and a list; 301 a port.
class SubTemplates : public ::testing::Test {
   protected:
    void SetUp() override {
        outer_.sequencer.next = &inner_.sequencer;
        inner_.sequencer.next = &outer_.sequencer;
    }

    // Input of the outer template: an address, then the list field.
    static std::vector<uint8_t> OuterInput(const std::vector<uint8_t> &list) {
        std::vector<uint8_t> input = Bytes({192, 0, 2, 1});
        input.push_back(static_cast<uint8_t>(list.size()));
        Append(input, list);
        return input;
    }

    int Run(const std::vector<uint8_t> &input) {
        out_ = OutputRecord(512);
        return SequencerRun(&outer_.sequencer, input.data(), input.size(), out_.data(), out_.size(), nullptr);
    }

    Compiled outer_{{Seq(8, 4, EXipv4Flow, 0, 4), Seq(SEQ_SUBTEMPLATE_LIST, kVar, 0, 0, 0)}, 300};
    Compiled multi_{{Seq(SEQ_SUBTEMPLATE_MULTILIST, kVar, 0, 0, 0)}, 302};
    Compiled inner_{{Seq(7, 2, EXgenericFlow, 40, 2)}, 301};
    std::vector<uint8_t> out_;
};

TEST_F(SubTemplates, ListWithAKnownTemplateRunsIt) {
    // semantic 3, template 301, one record: port 53
    ASSERT_EQ(Run(OuterInput(Bytes({3, 0x01, 0x2D, 0x00, 0x35}))), 0);
    const RecordBuilder expected = RecordBuilder().Add(EXipv4Flow, EXipv4Flow_t{0xC0000201, 0}).Add(EXgenericFlow, [] {
        EXgenericFlow_t flow{};
        flow.srcPort = 53;
        return flow;
    }());
    EXPECT_EQ(Used(out_), expected.Bytes());
    // The nested run's element is in the record, not in the outer count.
    EXPECT_EQ(outer_.sequencer.outLength, static_cast<size_t>(EXipv4FlowSize));
    EXPECT_EQ(outer_.sequencer.inLength, 4u + 1 + 5);
}

TEST_F(SubTemplates, ListWithAnUnknownTemplateIsSkipped) {
    ASSERT_EQ(Run(OuterInput(Bytes({3, 0x01, 0x99, 0x00, 0x35}))), 0);
    EXPECT_EQ(Used(out_), RecordBuilder().Add(EXipv4Flow, EXipv4Flow_t{0xC0000201, 0}).Bytes());
}

TEST_F(SubTemplates, ListShorterThanItsHeaderIsMalformed) {
    EXPECT_EQ(Run(OuterInput(Bytes({3, 0x01}))), -1);
    EXPECT_EQ(Run(OuterInput(Bytes({}))), -1);
}

TEST_F(SubTemplates, MultiListRunsKnownEntriesAndSkipsUnknownOnes) {
    multi_.sequencer.next = &inner_.sequencer;
    inner_.sequencer.next = &multi_.sequencer;
    // semantic, {301, len 6, port 80}, {999, len 5, 1 byte}
    std::vector<uint8_t> list = Bytes({3, 0x01, 0x2D, 0x00, 0x06, 0x00, 0x50, 0x03, 0xE7, 0x00, 0x05, 0xAA});
    std::vector<uint8_t> input = Bytes({static_cast<int>(list.size())});
    Append(input, list);
    std::vector<uint8_t> out = OutputRecord(256);
    ASSERT_EQ(SequencerRun(&multi_.sequencer, input.data(), input.size(), out.data(), out.size(), nullptr), 0);
    EXPECT_EQ(DataOf(Used(out), EXgenericFlow)[40], 80);
    EXPECT_EQ(multi_.sequencer.inLength, input.size());
}

TEST_F(SubTemplates, MultiListEntriesMustFitAndAdvance) {
    multi_.sequencer.next = &inner_.sequencer;
    inner_.sequencer.next = &multi_.sequencer;
    struct Case {
        const char *name;
        std::vector<uint8_t> list;
        int expected;
    };
    const Case cases[] = {
        {"entry longer than the list", Bytes({3, 0x01, 0x2D, 0x00, 0x09, 0x00, 0x50}), -1},
        {"entry length below its header", Bytes({3, 0x01, 0x2D, 0x00, 0x02, 0x00, 0x50}), -1},
        {"entry length 0", Bytes({3, 0x01, 0x2D, 0x00, 0x00, 0x00, 0x50}), -1},
        {"list of 4 bytes after the semantic is skipped", Bytes({3, 0x01, 0x2D, 0x00, 0x04}), 0},
        {"empty list field", Bytes({}), -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> input = Bytes({static_cast<int>(c.list.size())});
        Append(input, c.list);
        std::vector<uint8_t> out = OutputRecord(256);
        EXPECT_EQ(SequencerRun(&multi_.sequencer, input.data(), input.size(), out.data(), out.size(), nullptr),
                  c.expected);
    }
}

TEST(SequencerNesting, AllowsSixteenActiveRunsAndNoMore) {
    Compiled lists({Seq(SEQ_SUBTEMPLATE_LIST, kVar, 0, 0, 0)}, 300);
    Compiled leaf({Seq(7, 2, EXgenericFlow, 40, 2)}, 301);
    lists.sequencer.next = &leaf.sequencer;
    leaf.sequencer.next = &lists.sequencer;
    for (int levels : {1, 15, 16}) {
        SCOPED_TRACE(levels);
        // `levels` list runs plus the leaf run are active at the deepest point.
        const std::vector<uint8_t> input = zbtest::NestedInput(levels);
        std::vector<uint8_t> out = OutputRecord(256);
        ::testing::internal::CaptureStderr();
        const int result = SequencerRun(&lists.sequencer, input.data(), input.size(), out.data(), out.size(), nullptr);
        const std::string log = ::testing::internal::GetCapturedStderr();
        if (levels + 1 <= 16) {
            EXPECT_EQ(result, 0);
            EXPECT_EQ(DataOf(Used(out), EXgenericFlow).at(40), 8080 & 0xFF);
        } else {
            EXPECT_EQ(result, -1);
            EXPECT_NE(log.find("SequencerRun() sub template run nested too deeply"), std::string::npos);
        }
    }
    // The depth is restored after a failure: a flat run works again.
    const std::vector<uint8_t> input = zbtest::NestedInput(1);
    std::vector<uint8_t> out = OutputRecord(256);
    EXPECT_EQ(SequencerRun(&lists.sequencer, input.data(), input.size(), out.data(), out.size(), nullptr), 0);
}

TEST(SequencerNesting, ATemplateListingItselfKeepsItsOwnElements) {
    // Template 400: a list, then a variable payload whose element the list's
    // nested run of the same template also creates, with another length.
    Compiled self({Seq(SEQ_SUBTEMPLATE_LIST, kVar, 0, 0, 0), Seq(95, kVar, EXinPayload, 0, kVar)}, 400);
    self.sequencer.next = &self.sequencer;
    // inner record: an empty list is malformed, so the inner list names an
    // unknown template; then a 1-byte payload.
    std::vector<uint8_t> inner = Bytes({3, 3, 0x01, 0x99, 1, 0x11});
    std::vector<uint8_t> list = Bytes({3, 0x01, 0x90});
    Append(list, inner);
    std::vector<uint8_t> input = Bytes({static_cast<int>(list.size())});
    Append(input, list);
    Append(input, Bytes({10, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
    std::vector<uint8_t> out = OutputRecord(256);
    ASSERT_EQ(SequencerRun(&self.sequencer, input.data(), input.size(), out.data(), out.size(), nullptr), 0);
    const RecordBuilder expected = RecordBuilder()
                                       .AddBytes(EXinPayload, "\x11", 1)
                                       .AddBytes(EXinPayload, "\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a", 10);
    EXPECT_EQ(Used(out), expected.Bytes());
    EXPECT_EQ(VerifyV3Record(out.data()), 1);
}

}  // namespace
