// One paint of the wide meter column (211 x 332) by the software renderer, from a full 15 s
// window of a drum-like signal, with the waveform ring moving one step per paint.
#include "../tests/editor/MeterFeed.h"

#include <benchmark/benchmark.h>

namespace
{
void paintMeterColumn (benchmark::State& state)
{
    constexpr double sampleRate = 48000.0;
    juce::ScopedJuceInitialiser_GUI framework;

    LevelAnalyser analyser;
    analyser.prepare (2, sampleRate, 15.0f);
    analyser.setWaveformRunning (true);

    meterfeed::Signal signal (sampleRate);
    juce::AudioBuffer<float> block (2, 480);

    for (int i = 0; i < 16 * 100; ++i) // 16 s of 10 ms blocks: the window is full
    {
        signal.fill (block);
        analyser.process (block, 1);
    }

    analyser.updateStatistics();

    DynamicsMeter meter;
    meter.setSize (211, 332);
    meterfeed::copyTick (meter, analyser, 0);
    meter.meanDb = (float) analyser.meanDb[0];

    int filledBins = 0;
    for (int count : analyser.histogram[0])
        filledBins += count > 0 ? 1 : 0;

    juce::Image image (juce::Image::ARGB, 211, 332, true, juce::SoftwareImageType());
    int step = analyser.waveformIndex;

    for (auto _ : state)
    {
        meter.waveformIndex = step;
        step = (step + 1) % DynamicsMeter::waveformLength;
        juce::Graphics g (image);
        meter.paint (g);
        benchmark::ClobberMemory();
    }

    state.counters["histogram_bars"] = (double) filledBins;
}
} // namespace

BENCHMARK (paintMeterColumn)->Unit (benchmark::kMicrosecond);
