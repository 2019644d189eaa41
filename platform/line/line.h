// One host line: a transport composed with a codec, gathering the door's
// output and writing it in runs, itself while the peer keeps up and from a
// thread of its own when the peer falls behind.
#pragma once

#include <memory>

#include "platform/host/host.h"
#include "platform/line/line_codec.h"
#include "platform/line/line_transport.h"

// The line that a transport and a codec make together. Destroying it gives
// the transport's descriptors back as they were, as restore() does.
std::unique_ptr<PcLine> pc_make_line_of(std::unique_ptr<LineTransport> transport,
                                        std::unique_ptr<LineCodec> codec);
