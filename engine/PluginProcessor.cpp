/*
 * Builds the processor, prepares its measuring engine and drives it block by block. prepareToPlay
 * stores the stream's format, sizes the work buffer, prepares the analysers, loudness meter and
 * band split, then designs the crossovers and applies the parameters. processBlock cuts oversized
 * blocks into pieces and hands each to measure, which works on a copy: mid/side conversion first,
 * then the band split, then the analysers. The loudness meter reads the host's own samples
 * instead.
 */
#include "PluginProcessor.h"

#include <algorithm>

TarsiverAudioProcessor::TarsiverAudioProcessor()
    : juce::AudioProcessor (BusesProperties()
                                .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      valueTreeState (*this, nullptr, juce::Identifier ("PARAMETERS"), createParameterLayout())
{
    // These ids must match those in createParameterLayout. parameterChanged acts on freeze, eco
    // and lin; the other four fall through it without effect.
    for (const auto* id : { "freeze", "mid", "side", "three", "fifteen", "eco", "lin" })
        valueTreeState.addParameterListener (id, this);
}

// The parameter tree listened to is a member and goes with the processor, so the listeners are
// not removed one by one.
TarsiverAudioProcessor::~TarsiverAudioProcessor() = default;

const juce::String TarsiverAudioProcessor::getName() const
{
    return "Tarsiver";
}
void TarsiverAudioProcessor::releaseResources() {}
double TarsiverAudioProcessor::getTailLengthSeconds() const
{
    return 0.0;
}
bool TarsiverAudioProcessor::acceptsMidi() const
{
    return false;
}
bool TarsiverAudioProcessor::producesMidi() const
{
    return false;
}
bool TarsiverAudioProcessor::hasEditor() const
{
    return true;
}
int TarsiverAudioProcessor::getNumPrograms()
{
    return 1;
}
int TarsiverAudioProcessor::getCurrentProgram()
{
    return 0;
}
void TarsiverAudioProcessor::setCurrentProgram (int) {}
const juce::String TarsiverAudioProcessor::getProgramName (int)
{
    return {};
}
void TarsiverAudioProcessor::changeProgramName (int, const juce::String&) {}

bool TarsiverAudioProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto output = layouts.getMainOutputChannelSet();

    if (output != juce::AudioChannelSet::mono() && output != juce::AudioChannelSet::stereo())
        return false;

    return layouts.getMainInputChannelSet() == output;
}

void TarsiverAudioProcessor::prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock)
{
    const int n = getMainBusNumOutputChannels();

    // A repeated call with an unchanged format returns here, so the loudness meter's slot rings
    // are not cleared and the filters are not designed again.
    if (sampleRate == currentSampleRate && n == numChannels && maximumExpectedSamplesPerBlock == currentBlockSize
        && isPrepared == 1 && needsPreparation == 0)
        return;

    if (sampleRate != currentSampleRate || n != numChannels || maximumExpectedSamplesPerBlock != currentBlockSize)
        needsPreparation = 1;

    // Stored before the work below, because setCrossovers takes the rate from currentSampleRate
    // rather than from an argument.
    currentSampleRate = sampleRate;
    currentBlockSize = maximumExpectedSamplesPerBlock;
    numChannels = n;

    // A host may announce any maximum: the buffers take no negative size, and the filters and
    // the FIR engine at least one sample.
    const int bufferSize = std::max (currentBlockSize, 0);

    workBuffer.setSize (numChannels, bufferSize);

    for (auto& analyser : analysers3s)
        analyser.prepare (numChannels, currentSampleRate, 3.0f);

    for (auto& analyser : analysers15s)
        analyser.prepare (numChannels, currentSampleRate, 15.0f);

    loudnessMeter.prepare (numChannels, currentSampleRate, bufferSize);

    const juce::dsp::ProcessSpec spec { currentSampleRate, (juce::uint32) std::max (currentBlockSize, 1),
                                        (juce::uint32) std::max (numChannels, 0) };
    bandSplit.prepare (spec, bufferSize);
    setCrossovers (73.0f, 150.0f, 450.0f, 950.0f, 2200.0f, 4100.0f, 7700.0f);

    updateFromParameters();

    isPrepared = 1;
    needsPreparation = 0;
}

void TarsiverAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    // Decaying filter states can reach denormal values, which are slow on many CPUs; they are
    // flushed to zero until this goes out of scope.
    juce::ScopedNoDenormals noDenormals;

    // Only the first block pulls the parameters here; later changes arrive through
    // parameterChanged.
    if (modeInitialised == 0)
    {
        updateFromParameters();
        modeInitialised = 1;
    }

    // A block longer than the prepared maximum, which a host should not send, is measured in
    // pieces of that size, so that no buffer grows on the audio thread. The pieces refer to the
    // host's channels (fewer than 32 without allocating).
    const int total = buffer.getNumSamples();
    // At least 1, since a step of zero or less would keep the loop below from ever finishing.
    const int piece = std::max (currentBlockSize, 1);

    if (isPrepared == 0 || total <= piece)
    {
        measure (buffer);
        return;
    }

    // With 1200 samples and a piece of 512, the parts start at 0, 512 and 1024, and the last holds
    // 176.
    for (int start = 0; start < total; start += piece)
    {
        juce::AudioBuffer<float> part (buffer.getArrayOfWritePointers(), buffer.getNumChannels(), start,
                                       std::min (piece, total - start));
        measure (part);
    }
}

void TarsiverAudioProcessor::measure (const juce::AudioBuffer<float>& buffer)
{
    currentNumSamples = buffer.getNumSamples();

    // Copies keep their storage while the block fits the prepared size: no allocation.
    workBuffer.makeCopyOf (buffer, true);

    // Both counts matter: the copy has the block's channels, which may be fewer than prepared. A
    // mono signal stays as it is in channel 0.
    if (numChannels >= 2 && workBuffer.getNumChannels() >= 2)
    {
        float* mid = workBuffer.getWritePointer (0);
        float* side = workBuffer.getWritePointer (1);

        for (int i = 0; i < currentNumSamples; ++i)
        {
            // Both inputs are read before either is overwritten, as the conversion is in place.
            // Left 0.8 and right 0.2 give mid 0.5 and side 0.3; their sum restores left, their
            // difference right.
            const float left = mid[i];
            const float right = side[i];
            mid[i] = (right + left) * 0.5f;
            side[i] = (left - right) * 0.5f;
        }
    }

    // The mode is loaded once, so a parameter change during the block takes effect from the next
    // call.
    bandSplit.process (workBuffer, processingMode.load (std::memory_order_relaxed));

    for (int k = 0; k < numBands; ++k)
    {
        analysers3s[k].process (bandSplit.bandBuffers[k], 1);
        analysers15s[k].process (bandSplit.bandBuffers[k], 1);
    }

    analysers3s[fullBandIndex].process (workBuffer, 1);
    analysers15s[fullBandIndex].process (workBuffer, 1);

    // Takes the unconverted block, so its channel weights and sums apply to left and right, not to
    // mid and side.
    loudnessMeter.process (buffer);
}

void TarsiverAudioProcessor::setCrossovers (float f0, float f1, float f2, float f3, float f4, float f5, float f6)
{
    const float frequencies[numCrossovers] { f0, f1, f2, f3, f4, f5, f6 };
    std::copy (std::begin (frequencies), std::end (frequencies), std::begin (crossoverFrequencies));
    bandSplit.setCrossovers (currentSampleRate, crossoverFrequencies);
}
