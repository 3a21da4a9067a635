// Methods whose decoders are not written yet: the driver's dispatch reaches them and gets
// ResultNotSupported.
#include "archive/unzip/Decoders.h"

ResultCode ExplodeEntry(StreamState&) {
  return ResultNotSupported;
}
