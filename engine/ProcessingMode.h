#pragma once

// The band split in force. Stored as an int; qualified names (ProcessingMode::iirBandSplit) work.
enum ProcessingMode : int
{
    iirBandSplit = 1, // "eco": IIR filter chains
    noBandSplit = 2,  // no band filtering: every band analyser sees the full band
    firBandSplit = 3  // "lin": linear-phase FIR band responses
};
