# The container: file layout, lifecycle, block pipeline, codecs, the
# layout-1 conversion and the bounded work queue.
target_sources(zbfile_obj PRIVATE
  queue.cc
  zbfile_layout.cc
  zbfile_codec.cc
  zbfile_blocks.cc
  zbfile.cc
  compat_1_6_x.cc)
zb_public_headers(zbfile zbfile.h queue.h)
