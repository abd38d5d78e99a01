// processBlock at 48000 Hz stereo: nanoseconds per sample and share of real time.
#include "PluginProcessor.h"

#include <benchmark/benchmark.h>

#include <random>

namespace
{
void fillNoise (juce::AudioBuffer<float>& buffer)
{
    // The fixed seed gives every run the same input.
    std::mt19937 rng (7);
    std::uniform_real_distribution<float> dist (-0.5f, 0.5f);

    for (int c = 0; c < buffer.getNumChannels(); ++c)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            buffer.setSample (c, i, dist (rng));
}

// Construction and preparation happen once, before the loop, so only processBlock is timed, with
// the parameters a new processor starts with.
void processBlockDefaultMode (benchmark::State& state)
{
    constexpr double sampleRate = 48000.0;
    const int blockSize = (int) state.range (0);
    // Declared before the processor so that it is destroyed after it.
    juce::ScopedJuceInitialiser_GUI framework;
    auto processor = std::make_unique<TarsiverAudioProcessor>();
    processor->prepareToPlay (sampleRate, blockSize);

    juce::AudioBuffer<float> buffer (2, blockSize);
    fillNoise (buffer);
    juce::MidiBuffer midi;

    // The buffer is not refilled: each iteration gets what the last one left there.
    for (auto _ : state)
    {
        processor->processBlock (buffer, midi);
        benchmark::ClobberMemory();
    }

    // Counts frames, not channel values: 1000 iterations of 64 make 64000.
    const double samples = (double) state.iterations() * blockSize;
    state.SetItemsProcessed ((int64_t) samples);
    // kIsRate divides the samples by the measured time and kInvert turns that over, giving time
    // per sample.
    state.counters["ns_per_sample"] = benchmark::Counter (samples, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["realtime_share_pct"] = benchmark::Counter (samples / sampleRate * 100.0, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
} // namespace

BENCHMARK (processBlockDefaultMode)->Arg (64)->Arg (512)->Unit (benchmark::kMicrosecond);

BENCHMARK_MAIN();
