#pragma once

#include <iosfwd>
#include <mutex>

#include "pipeline/caption_event.h"
#include "pipeline/captions_pipeline.h"

namespace captions {

// The process-wide lock that keeps event lines whole on standard output.
// Created on first use and kept until the process ends.
std::mutex& output_mutex();

// Writes the event's JSON line and a line feed to `out` (standard output by
// default) and flushes, all under `mutex`, so lines from several threads never
// interleave. The line is always UTF-8: each invalid sequence in a text
// becomes U+FFFD. A failed stream (closed pipe) silently drops the line.
void write_event_line(std::mutex& mutex, const CaptionEvent& event);
void write_event_line(std::mutex& mutex, const CaptionEvent& event, std::ostream& out);

// An event sink for the pipeline that writes to standard output under
// output_mutex().
CaptionEventSink stdout_event_sink();

}  // namespace captions
