#pragma once

#include <mutex>
#include <string>

#include "app/line_output.h"
#include "protocol/caption_event.h"
#include "pipeline/captions_pipeline.h"

namespace captions {

// The process-wide lock that keeps event lines whole on standard output.
// Created on first use and kept until the process ends.
std::mutex& output_mutex();

// Standard output as the event lines' writer: waits for a full pipe, and
// gives up on a reader that stops reading once a stop signal has arrived.
// Created on first use (after the stop signals are watched).
LineOutput& stdout_output();

// Standard error as a writer of whole messages for a person ("--text"),
// with the same waits as standard output.
LineOutput& stderr_output();

// The event's JSON line and a line feed, as written. Always UTF-8: each
// invalid sequence in a text becomes U+FFFD.
std::string event_line_text(const CaptionEvent& event);

// Writes the event's JSON line and a line feed to `out` (standard output by
// default), all under `mutex`, so lines from several threads never
// interleave. An output that was given up on drops the line.
void write_event_line(std::mutex& mutex, const CaptionEvent& event);
void write_event_line(std::mutex& mutex, const CaptionEvent& event, LineOutput& out);

// An event sink for the pipeline that writes to standard output under
// output_mutex().
CaptionEventSink stdout_event_sink();

}  // namespace captions
