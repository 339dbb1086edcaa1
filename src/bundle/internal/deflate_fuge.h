// Joining whole raw deflate streams into one. A compressor without a streaming interface ends
// every buffer with a last block; to let another stream follow, the last block's final bit must
// be cleared and the stream brought to a byte boundary, as a sync flush would have left it. Where
// that last block begins is nowhere recorded, so the stream's blocks are walked to find it.
#pragma once

#include <string>

namespace tavik::bundle::internal {

// Turns `roh`, one complete raw deflate stream (its last block padded to a whole byte, nothing
// after it), into the same data ending in an open stream: the last block is no longer final and
// an empty stored block follows it. False, with `roh` unchanged, when `roh` is not such a stream.
bool offenHalten(std::string& roh);

}  // namespace tavik::bundle::internal
