/*
 * Shared building blocks for GStreamer pipelines: a factory that is missing yields null, and
 * addChain turns that null into false.
 */
#include "confvideo/gst_parts.h"

#include <cstdio>

namespace confvideo::gst {

constexpr int kAudioRate = 16000;

GstElement* make(const char* factory) {
  GstElement* element = gst_element_factory_make(factory, nullptr);
  if (element == nullptr) std::fprintf(stderr, "confvideo: no GStreamer element %s\n", factory);
  return element;
}

GstElement* capsFilter(GstCaps* caps) {
  GstElement* filter = make("capsfilter");
  if (filter != nullptr) g_object_set(filter, "caps", caps, nullptr);
  // The filter holds its own reference by now, so ours is dropped on both paths.
  gst_caps_unref(caps);
  return filter;
}

GstCaps* pcmCaps() {
  return gst_caps_new_simple("audio/x-raw", "format", G_TYPE_STRING, "S16LE", "rate", G_TYPE_INT, kAudioRate,
                             "channels", G_TYPE_INT, 1, "layout", G_TYPE_STRING, "interleaved", nullptr);
}

bool addChain(GstElement* bin, std::initializer_list<GstElement*> elements) {
  bool ok = true;
  GstElement* previous = nullptr;
  for (GstElement* e : elements) {
    if (e == nullptr) {
      ok = false;
      // Keep adding the rest: an element left out of the bin would have no owner to free it.
      continue;
    }
    gst_bin_add(GST_BIN(bin), e);
    if (previous != nullptr && ok && gst_element_link(previous, e) == FALSE) ok = false;
    previous = e;
  }
  return ok;
}

}  // namespace confvideo::gst
