// The editor's work on the message thread, by the software renderer at a scale of 1, against a
// full 15 s window of an "Eco." processor fed a drum-like signal, 8 ms of audio between frames:
// - one frame: the statistics of the nine shown analysers (the tick), then the whole window painted;
// - the column area alone, as the framework paints it after a tick has asked the nine columns
//   for a repaint;
// - the statistics alone;
// - one paint of the wide column.
// The first three run for the editor as it is ("now") and as it was drawn before ("before": the
// picture resampled under every paint, columns and read-out not opaque, every slot's logarithm
// taken at every update), in the same run.
#include "../tests/editor/EditorAsBefore.h"
#include "../tests/editor/MeterFeed.h"

#include <benchmark/benchmark.h>

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int samplesPerTick = 384; // 8 ms

struct LiveEditors
{
    LiveEditors()
    {
        processor.prepareToPlay (sampleRate, 512);
        const auto set = [this] (const char* id, bool on)
        { processor.valueTreeState.getParameter (id)->setValueNotifyingHost (on ? 1.0f : 0.0f); };
        set ("lin", false);
        set ("eco", true);
        set ("three", false);
        set ("fifteen", true);

        for (int i = 0; i < 16 * 125; ++i) // 16 s: both windows are full
            feedTick();

        now = std::make_unique<TarsiverAudioProcessorEditor> (processor, processor.valueTreeState);
        before = std::make_unique<EditorAsBefore> (processor);
    }

    void feedTick()
    {
        signal.fill (block);
        processor.processBlock (block, midi);
    }

    TarsiverAudioProcessorEditor& editor (bool asBefore) { return asBefore ? *before : *now; }

    // What the last update left to do again: before, every slot's logarithm.
    void prepareUpdate (bool asBefore)
    {
        if (asBefore)
            for (auto& analyser : processor.analysers15s)
                analyser.forgetSlotLevels();
    }

    juce::ScopedJuceInitialiser_GUI framework;
    TarsiverAudioProcessor processor;
    meterfeed::Signal signal { sampleRate };
    juce::AudioBuffer<float> block { 2, samplesPerTick };
    juce::MidiBuffer midi;
    std::unique_ptr<TarsiverAudioProcessorEditor> now;
    std::unique_ptr<EditorAsBefore> before;
};

LiveEditors& live()
{
    static LiveEditors editors;
    return editors;
}

void label (benchmark::State& state)
{
    state.SetLabel (state.range (0) != 0 ? "before" : "now");
}

void editorFrame (benchmark::State& state)
{
    auto& l = live();
    const bool asBefore = state.range (0) != 0;
    auto& e = l.editor (asBefore);
    juce::Image window (juce::Image::ARGB, 800, 494, true, juce::SoftwareImageType());

    for (auto _ : state)
    {
        state.PauseTiming();
        l.feedTick();
        l.prepareUpdate (asBefore);
        state.ResumeTiming();

        e.timerCallback();
        juce::Graphics g (window);
        e.paintEntireComponent (g, false);
        benchmark::ClobberMemory();
    }

    label (state);
}

void columnArea (benchmark::State& state)
{
    auto& l = live();
    const bool asBefore = state.range (0) != 0;
    auto& e = l.editor (asBefore);
    juce::Image window (juce::Image::ARGB, 800, 494, true, juce::SoftwareImageType());
    juce::RectangleList<int> columns;

    for (auto& meter : e.meters)
        columns.add (meter.getBounds());

    for (auto _ : state)
    {
        state.PauseTiming();
        l.feedTick();
        e.timerCallback();
        state.ResumeTiming();

        juce::Graphics g (window);
        g.reduceClipRegion (columns);
        e.paintEntireComponent (g, false);
        benchmark::ClobberMemory();
    }

    label (state);
}

void statistics (benchmark::State& state)
{
    auto& l = live();
    const bool asBefore = state.range (0) != 0;

    for (auto _ : state)
    {
        state.PauseTiming();
        l.feedTick();
        l.prepareUpdate (asBefore);
        state.ResumeTiming();

        for (auto& analyser : l.processor.analysers15s)
            analyser.updateStatistics();

        benchmark::ClobberMemory();
    }

    label (state);
}

void paintMeterColumn (benchmark::State& state)
{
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

BENCHMARK (editorFrame)->ArgName ("before")->Arg (1)->Arg (0)->Unit (benchmark::kMicrosecond);
BENCHMARK (columnArea)->ArgName ("before")->Arg (1)->Arg (0)->Unit (benchmark::kMicrosecond);
BENCHMARK (statistics)->ArgName ("before")->Arg (1)->Arg (0)->Unit (benchmark::kMicrosecond);
BENCHMARK (paintMeterColumn)->Unit (benchmark::kMicrosecond);
