/* Compiled as C: the record headers must be valid C, and the shared
 * libraries must export what they declare. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <zembra/output_short.h>
#include <zembra/protocols.h>
#include <zembra/zbxV3.h>

int main(void) {
    uint8_t record[sizeof(recordHeaderV3_t)];
    recordHeaderV3_t header;
    sequencer_t sequencer;
    sequence_t *table = malloc(sizeof(sequence_t));
    uint16_t *ids;
    uint8_t input[4] = {10, 0, 0, 1};
    uint8_t out[64];

    memset(&header, 0, sizeof(header));
    header.type = V3Record;
    header.size = sizeof(header);
    memcpy(record, &header, sizeof(header));
    if (VerifyV3Record(record) != 1) return 1;
    if (strcmp(extensionTable[EXipInfo].name, "EXipInfo") != 0) return 1;
    if (strcmp(ProtoString(6, 0), "TCP") != 0 || ProtoNum("udp") != 17) return 1;

    if (!table) return 1;
    memset(table, 0, sizeof(*table));
    table->inputType = 8;
    table->inputLength = 4;
    table->extensionID = EXipv4Flow;
    table->outputLength = 4;
    memset(&sequencer, 0, sizeof(sequencer));
    ids = SetupSequencer(&sequencer, table, 1);
    if (!ids || ids[0] != EXipv4Flow) return 1;
    memcpy(out, &header, sizeof(header));
    if (SequencerRun(&sequencer, input, sizeof(input), out, sizeof(out), NULL) != 0) return 1;
    if (CalcOutRecordSize(&sequencer) != EXipv4FlowSize) return 1;
    flow_record_short(stdout, out);
    ClearSequencer(&sequencer);
    free(ids);
    return 0;
}
