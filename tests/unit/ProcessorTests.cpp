/*
 * Drives a TarsiverAudioProcessor through layout changes, parameter changes, prepareToPlay and
 * processBlock, then checks the results in its fields and analyser readings. Every test builds its
 * own processor, so nothing carries over between tests. The helpers in the unnamed namespace share
 * one technique: markState plants values that a preparation overwrites, and after another
 * prepareToPlay either stateIsMarked finds them intact or expectPreparedFor finds them replaced.
 * Where a test needs a particular layout or parameter value, it sets that before prepareToPlay and
 * sends audio afterwards.
 */
#include "PluginProcessor.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>

namespace
{
using ChannelSet = juce::AudioChannelSet;
using Layout = juce::AudioProcessor::BusesLayout;

// Each set becomes bus 0, the main bus, of its direction. A caller can append further buses to the
// result.
Layout layoutOf (const ChannelSet& input, const ChannelSet& output)
{
    Layout layout;
    layout.inputBuses.add (input);
    layout.outputBuses.add (output);
    return layout;
}

// Runs numSamples of a constant per channel (left 0.5, right -0.25) through processBlock.
void feed (TarsiverAudioProcessor& processor, int numSamples, int blockSize)
{
    // The channel count comes from the current bus layout, so a different layout has to be set
    // before feed is called.
    const int numChannels = processor.getMainBusNumOutputChannels();
    juce::AudioBuffer<float> block (numChannels, blockSize);
    juce::MidiBuffer midi;

    for (int c = 0; c < numChannels; ++c)
        juce::FloatVectorOperations::fill (block.getWritePointer (c), c == 0 ? 0.5f : -0.25f, blockSize);

    // Only whole blocks are sent, so the count rounds up: 48000 samples in blocks of 512 become 94
    // blocks, or 48128 samples. blockSize must be above zero or the loop would not end. The block
    // is filled once and passed again each time, so the input stays constant only as long as
    // processBlock leaves its samples alone.
    for (int done = 0; done < numSamples; done += blockSize)
        processor.processBlock (block, midi);
}

// The id must name an existing parameter, because getParameter returns null for an unknown one and
// the result is used unchecked. Listeners are told during the call, so a test can check the effect
// on the next line without running a block.
void setParameter (TarsiverAudioProcessor& processor, const char* id, bool on)
{
    processor.valueTreeState.getParameter (id)->setValueNotifyingHost (on ? 1.0f : 0.0f);
}

// Marks what a full preparation would undo, without going through the parameters.
void markState (TarsiverAudioProcessor& processor)
{
    // Each of the three values differs from what expectPreparedFor demands (firBandSplit, a
    // running waveform, 73), so a mark can't be mistaken for a prepared state.
    processor.processingMode = ProcessingMode::noBandSplit;
    processor.analysers3s[0].setWaveformRunning (false);
    processor.crossoverFrequencies[0] = 0.0f;
}

// True only if all three marks survived; a preparation that restored just one of them already
// makes this false. Comparing with 0.0f exactly is fine because markState stored that very value.
bool stateIsMarked (const TarsiverAudioProcessor& processor)
{
    return processor.processingMode == ProcessingMode::noBandSplit && ! processor.analysers3s[0].isWaveformRunning()
           && processor.crossoverFrequencies[0] == 0.0f;
}

// Holds only for a processor whose "lin" and "freeze" parameters are still at their defaults,
// since the mode and waveform checks at the end depend on them.
void expectPreparedFor (const TarsiverAudioProcessor& processor, double sampleRate, int blockSize, int numChannels)
{
    EXPECT_EQ (processor.isPrepared, 1);
    EXPECT_EQ (processor.needsPreparation, 0);
    EXPECT_EQ (processor.currentSampleRate, sampleRate);
    EXPECT_EQ (processor.currentBlockSize, blockSize);
    EXPECT_EQ (processor.numChannels, numChannels);

    for (const auto* buffer :
         { &processor.workBuffer, &processor.bandSplit.bandBuffers[0], &processor.bandSplit.bandBuffers[7] })
    {
        EXPECT_EQ (buffer->getNumChannels(), numChannels);
        EXPECT_EQ (buffer->getNumSamples(), blockSize);
    }

    for (int k = 0; k < TarsiverAudioProcessor::numAnalysers; ++k)
    {
        for (const auto* analyser : { &processor.analysers3s[k], &processor.analysers15s[k] })
        {
            EXPECT_EQ (analyser->isPrepared, 1);
            EXPECT_EQ (analyser->numChannels, numChannels);
            // A slot lasts 1/200 s and the division drops the remainder: 48000 gives 240 samples,
            // 44100 gives 220 rather than 220.5.
            EXPECT_EQ (analyser->samplesPerSlot, (int) sampleRate / 200);
            EXPECT_EQ (analyser->getLevelDb (0), -200.0f); // restarted from empty slots
        }

        EXPECT_EQ (processor.analysers3s[k].windowSeconds, 3.0f);
        EXPECT_EQ (processor.analysers15s[k].windowSeconds, 15.0f);
    }

    // The parameters were read again ("lin" is on by default, Freeze off) and the crossovers set.
    EXPECT_EQ (processor.processingMode.load(), ProcessingMode::firBandSplit);
    EXPECT_TRUE (processor.analysers3s[0].isWaveformRunning());
    EXPECT_EQ (processor.crossoverFrequencies[0], 73.0f);
    EXPECT_EQ (processor.crossoverFrequencies[6], 7700.0f);
}
} // namespace

TEST (Processor, InitialValuesBeforePreparation)
{
    TarsiverAudioProcessor p;
    // These three values equal the settings used in
    // FirstPreparationAtTheInitialSettingsStillPrepares, so only the flags below tell a new
    // processor from one prepared that way.
    EXPECT_EQ (p.numChannels, 2);
    EXPECT_EQ (p.currentSampleRate, 44100.0);
    EXPECT_EQ (p.currentBlockSize, 4096);
    EXPECT_EQ (p.processingMode.load(), ProcessingMode::noBandSplit);
    EXPECT_EQ (p.isPrepared, 0);
    EXPECT_EQ (p.needsPreparation, 1);
    EXPECT_EQ (p.modeInitialised, 0);
    EXPECT_EQ (p.workBuffer.getNumChannels(), 0);
    EXPECT_EQ (p.bandSplit.bandBuffers[3].getNumSamples(), 0);
    EXPECT_EQ (p.loudnessMeter.getLoudness(), -200.0f);

    for (int k = 0; k < TarsiverAudioProcessor::numAnalysers; ++k)
    {
        EXPECT_EQ (p.analysers3s[k].isPrepared, 0);
        EXPECT_EQ (p.analysers15s[k].getLevelDb (0), -200.0f);
        // Preparation replaces this 1 s with 3 s or 15 s, which makes the window length a sign of
        // whether it has run.
        EXPECT_EQ (p.analysers15s[k].windowSeconds, 1.0f);
    }
}

TEST (Processor, FixedAnswers)
{
    TarsiverAudioProcessor p;
    EXPECT_EQ (p.getName(), "Tarsiver");
    EXPECT_EQ (p.getTailLengthSeconds(), 0.0);
    EXPECT_FALSE (p.acceptsMidi());
    EXPECT_FALSE (p.producesMidi());
    EXPECT_TRUE (p.hasEditor());
    EXPECT_EQ (p.getNumPrograms(), 1);
    EXPECT_FALSE (p.supportsDoublePrecisionProcessing());
    EXPECT_EQ (p.getLatencySamples(), 0);
    EXPECT_EQ (p.getBypassParameter(), nullptr);

    for (const int index : { INT_MIN, -1, 0, 1, 2, 1000, INT_MAX })
    {
        SCOPED_TRACE (index);
        // Both setters run before the checks, so an index or name that was stored would show up in
        // the answers.
        p.setCurrentProgram (index);
        p.changeProgramName (index, "renamed");
        EXPECT_EQ (p.getCurrentProgram(), 0);
        EXPECT_EQ (p.getProgramName (index), juce::String());
    }
}

TEST (Processor, BusesAreStereoInputAndOutput)
{
    TarsiverAudioProcessor p;
    // The counts are asserted rather than expected because getBus returns null for a missing bus
    // and the lines below dereference it.
    ASSERT_EQ (p.getBusCount (true), 1);
    ASSERT_EQ (p.getBusCount (false), 1);
    EXPECT_EQ (p.getBus (true, 0)->getName(), "Input");
    EXPECT_EQ (p.getBus (false, 0)->getName(), "Output");
    EXPECT_EQ (p.getBusesLayout(), layoutOf (ChannelSet::stereo(), ChannelSet::stereo()));
}

TEST (Processor, AcceptsMatchingMonoOrStereoLayoutsOnly)
{
    struct Case
    {
        const char* name;
        ChannelSet input, output;
        bool accepted;
    };

    const Case cases[] = {
        { "stereo / stereo", ChannelSet::stereo(), ChannelSet::stereo(), true },
        { "mono / mono", ChannelSet::mono(), ChannelSet::mono(), true },
        { "mono / stereo", ChannelSet::mono(), ChannelSet::stereo(), false },
        { "stereo / mono", ChannelSet::stereo(), ChannelSet::mono(), false },
        { "disabled / mono", ChannelSet::disabled(), ChannelSet::mono(), false },
        { "disabled / stereo", ChannelSet::disabled(), ChannelSet::stereo(), false },
        { "stereo / disabled", ChannelSet::stereo(), ChannelSet::disabled(), false },
        { "disabled / disabled", ChannelSet::disabled(), ChannelSet::disabled(), false },
        { "LCR / LCR", ChannelSet::createLCR(), ChannelSet::createLCR(), false },
        { "5.1 / 5.1", ChannelSet::create5point1(), ChannelSet::create5point1(), false },
        { "2 discrete / 2 discrete", ChannelSet::discreteChannels (2), ChannelSet::discreteChannels (2), false },
        { "1 discrete / 1 discrete", ChannelSet::discreteChannels (1), ChannelSet::discreteChannels (1), false },
        { "stereo / 2 discrete", ChannelSet::stereo(), ChannelSet::discreteChannels (2), false },
    };

    // One processor serves all rows, so the layout carries over: after the second row it is mono,
    // and each refused row that follows has to leave it mono.
    TarsiverAudioProcessor p;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto layout = layoutOf (c.input, c.output);
        // The discrete rows have the same channel counts as mono and stereo yet are refused, so
        // the decision rests on the channel set and not on its size.
        EXPECT_EQ (p.isBusesLayoutSupported (layout), c.accepted);
        EXPECT_EQ (p.checkBusesLayoutSupported (layout), c.accepted);

        // A refused layout is not applied.
        const auto before = p.getBusesLayout();
        EXPECT_EQ (p.setBusesLayout (layout), c.accepted);
        EXPECT_EQ (p.getBusesLayout(), c.accepted ? layout : before);
    }

    // Absent buses: only the main buses are examined, and a missing one is refused.
    Layout noOutput, noInput;
    // These layouts go straight to isBusesLayoutSupported, because checkBusesLayoutSupported
    // already refuses a layout whose bus counts differ from the processor's.
    noOutput.inputBuses.add (ChannelSet::stereo());
    noInput.outputBuses.add (ChannelSet::stereo());
    EXPECT_FALSE (p.isBusesLayoutSupported (noOutput));
    EXPECT_FALSE (p.isBusesLayoutSupported (noInput));
    EXPECT_FALSE (p.isBusesLayoutSupported (Layout()));

    auto withExtraBuses = layoutOf (ChannelSet::mono(), ChannelSet::mono());
    withExtraBuses.inputBuses.add (ChannelSet::create5point1());
    withExtraBuses.outputBuses.add (ChannelSet::disabled());
    EXPECT_TRUE (p.isBusesLayoutSupported (withExtraBuses));
}

// The requested rate, block size and channel count equal the initial field values, so comparing
// settings alone would find no change. The needsPreparation flag, which starts at 1, is what still
// calls for the work.
TEST (Processor, FirstPreparationAtTheInitialSettingsStillPrepares)
{
    TarsiverAudioProcessor p;
    p.prepareToPlay (44100.0, 4096);
    expectPreparedFor (p, 44100.0, 4096, 2);
    EXPECT_EQ (p.loudnessMeter.isPrepared, 1);
}

TEST (Processor, IdenticalPreparationChangesNothing)
{
    TarsiverAudioProcessor p;
    p.prepareToPlay (48000.0, 512);
    feed (p, 48000, 512);
    // A block shorter than 512 leaves a trace in the buffer sizes: a repeated preparation would
    // bring them back to 512, while a skipped one leaves 100.
    juce::AudioBuffer<float> shortBlock (2, 100);
    shortBlock.clear();
    juce::MidiBuffer midi;
    p.processBlock (shortBlock, midi); // the work buffers now hold 100 samples

    const float level = p.analysers15s[8].getLevelDb (0);
    const float sideLevel = p.analysers3s[2].getLevelDb (1);
    // An empty analyser reads -200, so without a real level here a reset would look the same as an
    // untouched measurement.
    ASSERT_GT (level, -200.0f);
    // Marked after the last processBlock, so only the release and preparation below could undo the
    // marks.
    markState (p);
    // Releasing between the two preparations mimics a host that stops and restarts playback; the
    // measurement has to survive that too.
    p.releaseResources();

    p.prepareToPlay (48000.0, 512);

    EXPECT_TRUE (stateIsMarked (p)); // neither updateFromParameters nor setCrossovers ran
    EXPECT_EQ (p.analysers15s[8].getLevelDb (0), level);
    EXPECT_EQ (p.analysers3s[2].getLevelDb (1), sideLevel);
    EXPECT_EQ (p.workBuffer.getNumSamples(), 100);
    EXPECT_EQ (p.bandSplit.bandBuffers[5].getNumSamples(), 100);
    EXPECT_EQ (p.isPrepared, 1);
    EXPECT_EQ (p.needsPreparation, 0);
}

TEST (Processor, AnyChangedSettingPreparesEverything)
{
    // Each row differs from the first preparation (48000, 512, stereo) in one respect. The last
    // row repeats those settings exactly and differs only in the flag that is set by hand.
    struct Case
    {
        const char* name;
        double sampleRate;
        int blockSize;
        ChannelSet channels;
        bool unfinishedEarlierPreparation;
    };

    const Case cases[] = {
        { "sample rate", 44100.0, 512, ChannelSet::stereo(), false },
        { "block size", 48000.0, 256, ChannelSet::stereo(), false },
        { "output channels", 48000.0, 512, ChannelSet::mono(), false },
        { "nothing, after an unfinished preparation", 48000.0, 512, ChannelSet::stereo(), true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        TarsiverAudioProcessor p;
        p.prepareToPlay (48000.0, 512);
        feed (p, 24000, 512);
        ASSERT_GT (p.analysers3s[8].getLevelDb (0), -200.0f);
        markState (p);

        if (c.unfinishedEarlierPreparation)
            p.needsPreparation = 1;

        // The layout must be in place first, as prepareToPlay is given a rate and a block size but
        // no channel count.
        ASSERT_TRUE (p.setBusesLayout (layoutOf (c.channels, c.channels)));
        p.prepareToPlay (c.sampleRate, c.blockSize);
        expectPreparedFor (p, c.sampleRate, c.blockSize, c.channels.size());
    }
}

TEST (Processor, FirstBlockReadsTheParametersOnce)
{
    // Even before any preparation.
    TarsiverAudioProcessor p;
    setParameter (p, "freeze", true);
    // Setting "freeze" may already have stopped the waveform, so it is started again by hand. The
    // field now contradicts the parameter, and finding it stopped later proves that the block read
    // the parameter.
    p.analysers3s[4].setWaveformRunning (true);

    // A block without samples is enough, which shows that reading the parameters doesn't depend on
    // audio arriving.
    juce::AudioBuffer<float> block (2, 0);
    juce::MidiBuffer midi;
    p.processBlock (block, midi);

    EXPECT_EQ (p.modeInitialised, 1);
    EXPECT_EQ (p.processingMode.load(), ProcessingMode::firBandSplit);
    EXPECT_FALSE (p.analysers3s[4].isWaveformRunning());

    // The mode is changed behind the parameters' back; if the second block read them again, it
    // would return to firBandSplit.
    p.processingMode = ProcessingMode::noBandSplit;
    p.processBlock (block, midi);
    EXPECT_EQ (p.processingMode.load(), ProcessingMode::noBandSplit);
}

TEST (Processor, ParametersSwitchModeAndFreeze)
{
    TarsiverAudioProcessor p;
    // Turned off before preparation, which reads the parameters and would otherwise select
    // firBandSplit.
    setParameter (p, "lin", false);
    p.prepareToPlay (48000.0, 256);
    EXPECT_EQ (p.processingMode.load(), ProcessingMode::noBandSplit); // neither "eco" nor "lin" has been on

    setParameter (p, "eco", true);
    EXPECT_EQ (p.processingMode.load(), ProcessingMode::iirBandSplit);
    setParameter (p, "eco", false); // switching off changes nothing
    EXPECT_EQ (p.processingMode.load(), ProcessingMode::iirBandSplit);
    setParameter (p, "lin", true);
    EXPECT_EQ (p.processingMode.load(), ProcessingMode::firBandSplit);

    setParameter (p, "freeze", true);

    for (int k = 0; k < TarsiverAudioProcessor::numAnalysers; ++k)
        EXPECT_FALSE (p.analysers3s[k].isWaveformRunning() || p.analysers15s[k].isWaveformRunning());

    setParameter (p, "freeze", false);

    for (int k = 0; k < TarsiverAudioProcessor::numAnalysers; ++k)
        EXPECT_TRUE (p.analysers3s[k].isWaveformRunning() && p.analysers15s[k].isWaveformRunning());
}

TEST (Processor, BlockBecomesMidAndSide)
{
    TarsiverAudioProcessor p;
    setParameter (p, "lin", false); // noBandSplit: every band buffer is a copy of the work buffer
    p.prepareToPlay (48000.0, 64);

    juce::AudioBuffer<float> block (2, 50);
    juce::MidiBuffer midi;

    for (int i = 0; i < 50; ++i)
    {
        // The two channels follow unrelated patterns, so swapped channels or a wrong sign would
        // show. At i = 0 left is -0.2 and right is 0.3, giving mid 0.05 and side -0.25.
        block.setSample (0, i, 0.01f * (float) i - 0.2f);
        block.setSample (1, i, 0.3f - 0.007f * (float) (i * i % 17));
    }

    p.processBlock (block, midi);
    // The work buffer takes the length of the block, 50, not the prepared 64. This is asserted
    // because the loop below reads up to sample 49.
    ASSERT_EQ (p.workBuffer.getNumSamples(), 50);

    for (int i = 0; i < 50; ++i)
    {
        const float left = block.getSample (0, i), right = block.getSample (1, i);
        // Exact equality relies on using the same arithmetic as the processor; another form of the
        // formula could round differently.
        EXPECT_EQ (p.workBuffer.getSample (0, i), (right + left) * 0.5f);
        EXPECT_EQ (p.workBuffer.getSample (1, i), (left - right) * 0.5f);
    }

    for (const auto& band : p.bandSplit.bandBuffers)
    {
        ASSERT_EQ (band.getNumSamples(), 50);

        for (int c = 0; c < 2; ++c)
            EXPECT_EQ (std::memcmp (band.getReadPointer (c), p.workBuffer.getReadPointer (c), 50 * sizeof (float)), 0);
    }

    // Identical left and right: the side signal is exactly zero.
    block.copyFrom (1, 0, block, 0, 0, 50);
    p.processBlock (block, midi);

    for (int i = 0; i < 50; ++i)
        EXPECT_EQ (p.workBuffer.getSample (1, i), 0.0f);
}

TEST (Processor, NoBandSplitFeedsEveryAnalyserTheFullBand)
{
    for (const auto& channels : { ChannelSet::stereo(), ChannelSet::mono() })
    {
        SCOPED_TRACE (channels.size());
        TarsiverAudioProcessor p;
        ASSERT_TRUE (p.setBusesLayout (layoutOf (channels, channels)));
        // With the split off, the analysers of all bands receive the same signal as the full-band
        // one at index 8, which is what the comparisons below need.
        setParameter (p, "lin", false);
        p.prepareToPlay (48000.0, 480);
        // Rounded up to 313 blocks, this is 150240 samples against the 144000 of a 3 s window, so
        // no empty slot lowers the level. The 15 s window is not full yet, which is why those
        // analysers are compared only with each other.
        feed (p, 150000, 480); // more than the 3 s window

        // Mono: the single channel unconverted (0.5); stereo: mid 0.125 and side 0.375.
        const float expectedMid = channels.size() == 1 ? 0.5f : 0.125f;
        // A constant signal reads as its own magnitude in decibels: 0.5 gives about -6.02, 0.125
        // about -18.06 and the side's 0.375 about -8.52.
        EXPECT_NEAR (p.analysers3s[8].getLevelDb (0), 20.0f * std::log10 (expectedMid), 1e-3f);

        if (channels.size() == 2)
        {
            EXPECT_NEAR (p.analysers3s[8].getLevelDb (1), 20.0f * std::log10 (0.375f), 1e-3f);
        }

        for (int k = 0; k < TarsiverAudioProcessor::numBands; ++k)
            for (int c = 0; c < channels.size(); ++c)
            {
                EXPECT_EQ (p.analysers3s[k].getLevelDb (c), p.analysers3s[8].getLevelDb (c));
                EXPECT_EQ (p.analysers15s[k].getLevelDb (c), p.analysers15s[8].getLevelDb (c));
            }
    }
}

TEST (Processor, EveryBlockIsMeasuredWhole)
{
    TarsiverAudioProcessor p;
    p.prepareToPlay (48000.0, 256);
    juce::MidiBuffer midi;
    // Grows across all rows because the same processor keeps measuring, so a sample lost in one
    // row makes the later rows fail as well.
    int total = 0;

    // Shorter and longer than the prepared maximum: every sample reaches every analyser, a longer
    // block in pieces of the prepared size (the last piece here 232, 7, 0, 1 and 1 samples long).
    for (const auto& [length, lastPiece] :
         { std::pair { 256, 256 }, { 1000, 232 }, { 7, 7 }, { 0, 0 }, { 4097, 1 }, { 1, 1 } })
    {
        juce::AudioBuffer<float> block (2, length);
        block.clear();
        p.processBlock (block, midi);
        total += length;
        EXPECT_EQ (p.workBuffer.getNumSamples(), lastPiece);

        // At 48000 Hz a slot holds 240 samples, so finished slots times 240 plus the samples in
        // the open slot gives everything received. The final total of 5361 is slot 22 with 81
        // samples. This works only while the slot index has not started over, and the total stays
        // far below even the 3 s window.
        for (const auto* analyser : { &p.analysers3s[0], &p.analysers15s[8] })
            for (int c = 0; c < 2; ++c)
                EXPECT_EQ (analyser->currentSlotIndices[(size_t) c] * 240 + analyser->slotSampleCounts[(size_t) c],
                           total);
    }
}
