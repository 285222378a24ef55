# Flow records: the V3 layout and the sequencer live in libzbfile (the
# container checks V3 records); the record dump and the protocol names in
# libzembra.
target_sources(zbfile_obj PRIVATE zbxV3.cc zbxV3_setup.cc zbxV3_run.cc)
zb_public_headers(zbfile zbxV3.h)

target_sources(zembra_obj PRIVATE output_short.cc protocols.cc)
zb_public_headers(zembra output_short.h protocols.h)
