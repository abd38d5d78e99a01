// The band split. The whole processBlock, stereo, in every mode at the rates and block sizes
// hosts use (nanoseconds per sample frame and share of one core), with the former "Lin." engine
// (one juce::dsp::Convolution per band, on the framework's own FFT) measured in the same run;
// the heap each instance holds (instance_kB); the times of prepareToPlay and setCrossovers; the
// FIR engine alone, as the band split runs it.
#include "BandSplit.h"
#include "LiveBytes.h"
#include "PluginProcessor.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <ctime>
#include <random>
#include <thread>

namespace
{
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
}

// The former "Lin." engine: one framework convolution per band, loaded with the band split's
// responses on the framework's background loader threads, then filtering the band buffers in
// place as processBlock did (with the restart after a non-finite block).
struct FrameworkConvolutions
{
    void load (TarsiverAudioProcessor& processor)
    {
        const juce::dsp::ProcessSpec spec { processor.currentSampleRate,
                                            (juce::uint32) std::max (processor.currentBlockSize, 1),
                                            (juce::uint32) processor.numChannels };

        for (int k = 0; k < BandSplit::numBands; ++k)
        {
            engines[k].prepare (spec);
            juce::AudioBuffer<float> response (processor.bandSplit.bandImpulseResponses[k]);
            engines[k].loadImpulseResponse (std::move (response), spec.sampleRate, juce::dsp::Convolution::Stereo::no,
                                            juce::dsp::Convolution::Trim::no, juce::dsp::Convolution::Normalise::no);
            engines[k].prepare (spec);
        }

        // Silence through the engines until every one runs its response, then long enough for
        // the crossfade to end.
        juce::AudioBuffer<float> silence ((int) spec.numChannels, (int) spec.maximumBlockSize);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (30);

        const auto allLoaded = [&]
        {
            for (int k = 0; k < BandSplit::numBands; ++k)
                if (engines[k].getCurrentIRSize() != processor.bandSplit.bandImpulseResponses[k].getNumSamples())
                    return false;

            return true;
        };

        while (! allLoaded() && std::chrono::steady_clock::now() < deadline)
        {
            filter (silence);
            std::this_thread::sleep_for (std::chrono::milliseconds (5));
        }

        for (int done = 0; done < (int) spec.sampleRate / 5; done += (int) spec.maximumBlockSize)
            filter (silence);
    }

    void filter (juce::AudioBuffer<float>& silence)
    {
        juce::dsp::AudioBlock<float> block (silence);

        for (auto& engine : engines)
            engine.process (juce::dsp::ProcessContextReplacing<float> (block));
    }

    void process (juce::AudioBuffer<float> (&bands)[BandSplit::numBands])
    {
        for (int k = 0; k < BandSplit::numBands; ++k)
        {
            juce::dsp::AudioBlock<float> block (bands[k]);
            engines[k].process (juce::dsp::ProcessContextReplacing<float> (block));

            if (! allFinite (block))
                engines[k].reset();
        }
    }

    static bool allFinite (const juce::dsp::AudioBlock<float>& block) noexcept
    {
        float probe = 0.0f;

        for (size_t channel = 0; channel < block.getNumChannels(); ++channel)
        {
            const float* x = block.getChannelPointer (channel);

            for (size_t i = 0; i < block.getNumSamples(); ++i)
                probe += x[i] * 0.0f;
        }

        return std::isfinite (probe);
    }

    juce::dsp::Convolution engines[BandSplit::numBands];
};

enum class Way
{
    lin,          // the FIR engine, its inner loops on the best instructions the processor has
    linBaseline,  // the FIR engine on baseline x86-64 loops
    linFramework, // the former engine: no band split in the processor, then the framework's
                  // convolutions on the band buffers
    eco,
    none
};

void setParameter (TarsiverAudioProcessor& processor, const char* id, bool on)
{
    processor.valueTreeState.getParameter (id)->setValueNotifyingHost (on ? 1.0f : 0.0f);
}

void processBlock (benchmark::State& state, Way way)
{
    const double sampleRate = (double) state.range (0);
    const int blockSize = (int) state.range (1);
    juce::ScopedJuceInitialiser_GUI framework;

    const auto heapBefore = liveHeapBytes();
    auto processor = std::make_unique<TarsiverAudioProcessor>();
    std::unique_ptr<FrameworkConvolutions> convolutions;

    if (way == Way::eco)
        setParameter (*processor, "eco", true);
    else if (way == Way::none || way == Way::linFramework)
        setParameter (*processor, "lin", false);

    processor->prepareToPlay (sampleRate, blockSize);

    if (way == Way::linBaseline)
    {
        auto& split = processor->bandSplit;
        std::vector<std::span<const float>> responses;

        for (const auto& response : split.bandImpulseResponses)
            responses.emplace_back (response.getReadPointer (0), (size_t) response.getNumSamples());

        split.firEngine.prepare (blockSize, processor->numChannels, responses, FirEngine::Instructions::baseline);
    }

    if (way == Way::linFramework)
    {
        // The former instance had no FIR engine: this one's gives its memory back.
        processor->bandSplit.firEngine.prepare (1, 0, {});
        convolutions = std::make_unique<FrameworkConvolutions>();
        convolutions->load (*processor);
    }

    state.counters["instance_kB"] = (double) (liveHeapBytes() - heapBefore) / 1024.0;

    juce::AudioBuffer<float> buffer (2, blockSize);
    fillNoise (buffer);
    juce::MidiBuffer midi;

    runRealTime (state, blockSize, sampleRate,
                 [&]
                 {
                     processor->processBlock (buffer, midi);

                     if (convolutions != nullptr)
                         convolutions->process (processor->bandSplit.bandBuffers);
                 });

    const int expectedMode = way == Way::eco                                ? ProcessingMode::iirBandSplit
                             : way == Way::none || way == Way::linFramework ? ProcessingMode::noBandSplit
                                                                            : ProcessingMode::firBandSplit;

    if (processor->processingMode.load() != expectedMode)
        state.SkipWithError ("wrong processing mode");

    if (way == Way::linBaseline && processor->bandSplit.firEngine.usesAvx2())
        state.SkipWithError ("not on baseline loops");
}

void processBlockLin (benchmark::State& state)
{
    processBlock (state, Way::lin);
}
void processBlockLinBaseline (benchmark::State& state)
{
    processBlock (state, Way::linBaseline);
}
void processBlockLinFramework (benchmark::State& state)
{
    processBlock (state, Way::linFramework);
}
void processBlockEco (benchmark::State& state)
{
    processBlock (state, Way::eco);
}
void processBlockNoSplit (benchmark::State& state)
{
    processBlock (state, Way::none);
}

// Sample rate and maximum block size; each block is as long as the maximum.
void hostSettings (benchmark::internal::Benchmark* b)
{
    b->ArgNames ({ "rate", "block" });

    for (const auto& [rate, block] :
         { std::pair { 48000, 512 }, { 48000, 64 }, { 96000, 64 }, { 192000, 64 }, { 192000, 512 }, { 48000, 1 } })
        b->Args ({ rate, block });

    b->Unit (benchmark::kMicrosecond);
}

// The whole preparation of a new instance (wall-clock time, stereo, 512-sample blocks).
void prepareToPlay (benchmark::State& state)
{
    const double sampleRate = (double) state.range (0);
    juce::ScopedJuceInitialiser_GUI framework;

    for (auto _ : state)
    {
        state.PauseTiming();
        auto processor = std::make_unique<TarsiverAudioProcessor>();
        state.ResumeTiming();

        processor->prepareToPlay (sampleRate, 512);

        state.PauseTiming();
        processor.reset();
        state.ResumeTiming();
    }
}

// Kernels, the eight band responses and the FIR engine built on them.
void setCrossovers (benchmark::State& state)
{
    const double sampleRate = (double) state.range (0);
    juce::ScopedJuceInitialiser_GUI framework;
    auto processor = std::make_unique<TarsiverAudioProcessor>();
    processor->prepareToPlay (sampleRate, 512);

    for (auto _ : state)
        processor->setCrossovers (73.0f, 150.0f, 450.0f, 950.0f, 2200.0f, 4100.0f, 7700.0f);

    state.counters["fir_engine_kB"] = (double) processor->bandSplit.firEngine.getMemorySize() / 1024.0;
}
// The FIR engine alone on the band responses, stereo, blocks of the prepared maximum.
void firEngineAlone (benchmark::State& state)
{
    const double sampleRate = (double) state.range (0);
    const int blockSize = (int) state.range (1);
    BandSplit split;
    split.prepare ({ sampleRate, (juce::uint32) blockSize, 2 }, blockSize);
    const float crossovers[BandSplit::numCrossovers] { 73.0f, 150.0f, 450.0f, 950.0f, 2200.0f, 4100.0f, 7700.0f };
    split.setCrossovers (sampleRate, crossovers);

    juce::AudioBuffer<float> input (2, blockSize);
    fillNoise (input);
    float* const* outputs[BandSplit::numBands];

    for (int k = 0; k < BandSplit::numBands; ++k)
    {
        split.bandBuffers[k].setSize (2, blockSize);
        outputs[k] = split.bandBuffers[k].getArrayOfWritePointers();
    }

    runRealTime (state, blockSize, sampleRate,
                 [&] { split.firEngine.process (input.getArrayOfReadPointers(), outputs, 2, blockSize); });

    state.counters["partition"] = split.firEngine.getPartitionSize();
    state.counters["tail_partition"] = split.firEngine.getTailPartitionSize();
}
} // namespace

BENCHMARK (processBlockLin)->Apply (hostSettings);
BENCHMARK (processBlockLinBaseline)->Apply (hostSettings);
BENCHMARK (processBlockLinFramework)->Apply (hostSettings);
BENCHMARK (processBlockEco)->Apply (hostSettings);
BENCHMARK (processBlockNoSplit)->Apply (hostSettings);
BENCHMARK (prepareToPlay)->Arg (48000)->Arg (192000)->Unit (benchmark::kMillisecond);
BENCHMARK (setCrossovers)->Arg (48000)->Arg (192000)->Unit (benchmark::kMillisecond);
BENCHMARK (firEngineAlone)->Apply (hostSettings);
