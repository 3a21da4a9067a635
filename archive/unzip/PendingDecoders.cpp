// Methods whose decoders are not written yet: the driver's dispatch reaches them and gets
// ResultNotSupported.
#include "archive/unzip/Decoders.h"

ResultCode UnshrinkEntry(StreamState&) {
  return ResultNotSupported;
}
ResultCode UnreduceEntry(StreamState&, std::uint16_t) {
  return ResultNotSupported;
}
ResultCode ExplodeEntry(StreamState&) {
  return ResultNotSupported;
}
