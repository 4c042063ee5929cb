#pragma once
// What the media stack and the audio terminal build their GStreamer
// pipelines from.
#include <gst/gst.h>

#include <initializer_list>

namespace confvideo::gst {

// An element of the factory; null, with a line on standard error, when the
// factory is missing.
GstElement* make(const char* factory);
// A caps filter for `caps`, which it takes over (also when it cannot be made).
GstElement* capsFilter(GstCaps* caps);
// Audio as the terminal and the file player hand it around: 16 kHz mono 16-bit.
GstCaps* pcmCaps();

// Puts every element that was made into `bin`, which owns them from then on,
// and links them in order; false when one is missing (null) or will not
// link. Dropping the bin drops them all, so a failed chain leaks nothing.
bool addChain(GstElement* bin, std::initializer_list<GstElement*> elements);

}  // namespace confvideo::gst
