// The band split: processBlock in the Lin and Eco modes at 48000 Hz stereo (nanoseconds per
// sample and share of real time), the design of all eight band responses, and one convolution
// engine with the longest band response at 48000 Hz. Built twice: with the framework's own FFT, as
// the plug-in runs (tarsiver_bench), and with FFTW for comparison (tarsiver_bench_fftw).
#include "BandSplit.h"
#include "PluginProcessor.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <ctime>
#include <random>
#include <thread>

namespace
{
#if JUCE_DSP_USE_STATIC_FFTW
constexpr const char* fftName = "FFTW";
#else
constexpr const char* fftName = "JUCE FFT";
#endif

void fillNoise (juce::AudioBuffer<float>& buffer)
{
    std::mt19937 rng (11);
    std::uniform_real_distribution<float> dist (-0.5f, 0.5f);

    for (int c = 0; c < buffer.getNumChannels(); ++c)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            buffer.setSample (c, i, dist (rng));
}

// Times the loop body on the thread's CPU clock; reports nanoseconds per sample frame and the
// share of one core that real-time processing at sampleRate takes, in percent.
template <typename Body>
void runRealTime (benchmark::State& state, int samplesPerIteration, double sampleRate, Body&& body)
{
    const auto cpuSeconds = []
    {
        timespec t {};
        clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
        return (double) t.tv_sec + 1e-9 * (double) t.tv_nsec;
    };

    const double start = cpuSeconds();

    for (auto _ : state)
    {
        body();
        benchmark::ClobberMemory();
    }

    const double seconds = cpuSeconds() - start;
    const double samples = (double) state.iterations() * samplesPerIteration;
    state.SetItemsProcessed ((int64_t) samples);
    state.counters["ns_per_sample"] = seconds * 1e9 / samples;
    state.counters["realtime_share_pct"] = 100.0 * seconds / (samples / sampleRate);
    state.SetLabel (fftName);
}

// The engines load their responses in the background: process silence until every engine runs
// a response longer than the default single tap, then long enough for any crossfade to end.
void waitUntilEnginesLoaded (TarsiverAudioProcessor& processor, int blockSize)
{
    juce::AudioBuffer<float> silence (processor.numChannels, blockSize);
    silence.clear();
    juce::MidiBuffer midi;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (10);

    const auto allLoaded = [&]
    {
        for (auto& engine : processor.bandConvolutions)
            if (engine.getCurrentIRSize() <= 1)
                return false;

        return true;
    };

    while (! allLoaded() && std::chrono::steady_clock::now() < deadline)
    {
        processor.processBlock (silence, midi);
        std::this_thread::sleep_for (std::chrono::milliseconds (5));
    }

    for (int done = 0; done < (int) processor.currentSampleRate / 5; done += blockSize)
        processor.processBlock (silence, midi);
}

void processBlockInMode (benchmark::State& state, ProcessingMode mode)
{
    constexpr double sampleRate = 48000.0;
    const int blockSize = (int) state.range (0);
    juce::ScopedJuceInitialiser_GUI framework;
    auto processor = std::make_unique<TarsiverAudioProcessor>();

    if (mode == ProcessingMode::iirBandSplit)
        processor->valueTreeState.getParameter ("eco")->setValueNotifyingHost (1.0f);
    else if (mode == ProcessingMode::noBandSplit)
        processor->valueTreeState.getParameter ("lin")->setValueNotifyingHost (0.0f);

    processor->prepareToPlay (sampleRate, blockSize);
    waitUntilEnginesLoaded (*processor, blockSize);

    juce::AudioBuffer<float> buffer (2, blockSize);
    fillNoise (buffer);
    juce::MidiBuffer midi;

    runRealTime (state, blockSize, sampleRate, [&] { processor->processBlock (buffer, midi); });

    if (processor->processingMode.load() != mode)
        state.SkipWithError ("wrong processing mode");
}

void processBlockLin (benchmark::State& state) { processBlockInMode (state, ProcessingMode::firBandSplit); }
void processBlockEco (benchmark::State& state) { processBlockInMode (state, ProcessingMode::iirBandSplit); }
// The same block processing without band filtering, for the split's own share.
void processBlockNoSplit (benchmark::State& state) { processBlockInMode (state, ProcessingMode::noBandSplit); }

// Kernels and band responses of all eight bands; the hand-over of each response to its engine is
// included, the engines' own building (on their loader threads) is not.
void designAllBands (benchmark::State& state)
{
    const double sampleRate = (double) state.range (0);
    juce::ScopedJuceInitialiser_GUI framework;
    auto processor = std::make_unique<TarsiverAudioProcessor>();
    processor->prepareToPlay (sampleRate, 512);
    const juce::dsp::ProcessSpec spec { sampleRate, 512, 2 };

    for (auto _ : state)
    {
        processor->setCrossovers (73.0f, 150.0f, 450.0f, 950.0f, 2200.0f, 4100.0f, 7700.0f);

        // Build the handed-over engines now, so that the loader threads do not run alongside.
        state.PauseTiming();
        for (auto& engine : processor->bandConvolutions)
            engine.prepare (spec);
        state.ResumeTiming();
    }
}

// One engine with the longest band response at 48000 Hz (6166 taps), stereo.
void convolutionAlone (benchmark::State& state)
{
    constexpr double sampleRate = 48000.0;
    const int blockSize = (int) state.range (0);
    juce::ScopedJuceInitialiser_GUI framework;

    juce::AudioBuffer<float> lowPass950, highPass950, lowPass150, highPass150, lowPass73, highPass73;
    designCrossoverKernels (lowPass950, highPass950, (float) (950.0 / sampleRate), 6000.0f, 0.5f);
    designCrossoverKernels (lowPass150, highPass150, (float) (150.0 / sampleRate), 6000.0f, 0.5f);
    designCrossoverKernels (lowPass73, highPass73, (float) (73.0 / sampleRate), 6000.0f, 0.5f);

    juce::dsp::Convolution engine;
    const juce::dsp::ProcessSpec spec { sampleRate, (juce::uint32) blockSize, 2 };
    engine.prepare (spec);
    juce::AudioBuffer<float> response;
    buildBandImpulseResponse (engine, response, lowPass950, lowPass150, lowPass73, sampleRate);
    engine.prepare (spec);

    if (engine.getCurrentIRSize() != 6166)
        state.SkipWithError ("response not loaded");

    juce::AudioBuffer<float> input (2, blockSize), output (2, blockSize);
    fillNoise (input);
    const juce::dsp::AudioBlock<const float> inputBlock (input);
    juce::dsp::AudioBlock<float> outputBlock (output);
    juce::ScopedNoDenormals noDenormals;

    runRealTime (state, blockSize, sampleRate,
                 [&] { engine.process (juce::dsp::ProcessContextNonReplacing<float> (inputBlock, outputBlock)); });
}
} // namespace

BENCHMARK (processBlockLin)->Arg (64)->Arg (512)->Unit (benchmark::kMicrosecond);
BENCHMARK (processBlockEco)->Arg (64)->Arg (512)->Unit (benchmark::kMicrosecond);
BENCHMARK (processBlockNoSplit)->Arg (64)->Arg (512)->Unit (benchmark::kMicrosecond);
BENCHMARK (designAllBands)->Arg (48000)->Arg (192000)->Unit (benchmark::kMillisecond);
BENCHMARK (convolutionAlone)->Arg (64)->Arg (512)->Unit (benchmark::kMicrosecond);
