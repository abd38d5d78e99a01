#include "PluginProcessor.h"

#include "PluginEditor.h"

#include <algorithm>

TarsiverAudioProcessor::TarsiverAudioProcessor()
    : juce::AudioProcessor (BusesProperties()
                                .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      valueTreeState (*this, nullptr, juce::Identifier ("PARAMETERS"), createParameterLayout())
{
    for (const auto* id : { "freeze", "mid", "side", "three", "fifteen", "eco", "lin" })
        valueTreeState.addParameterListener (id, this);
}

// The parameter tree listened to is a member and goes with the processor, so the listeners are
// not removed one by one.
TarsiverAudioProcessor::~TarsiverAudioProcessor() = default;

const juce::String TarsiverAudioProcessor::getName() const { return "Tarsiver"; }
void TarsiverAudioProcessor::releaseResources() {}
double TarsiverAudioProcessor::getTailLengthSeconds() const { return 0.0; }
bool TarsiverAudioProcessor::acceptsMidi() const { return false; }
bool TarsiverAudioProcessor::producesMidi() const { return false; }
bool TarsiverAudioProcessor::hasEditor() const { return true; }
int TarsiverAudioProcessor::getNumPrograms() { return 1; }
int TarsiverAudioProcessor::getCurrentProgram() { return 0; }
void TarsiverAudioProcessor::setCurrentProgram (int) {}
const juce::String TarsiverAudioProcessor::getProgramName (int) { return {}; }
void TarsiverAudioProcessor::changeProgramName (int, const juce::String&) {}

juce::AudioProcessorEditor* TarsiverAudioProcessor::createEditor()
{
    return new TarsiverAudioProcessorEditor (*this, valueTreeState);
}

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

    if (sampleRate == currentSampleRate && n == numChannels
        && maximumExpectedSamplesPerBlock == currentBlockSize && isPrepared == 1 && needsPreparation == 0)
        return;

    if (sampleRate != currentSampleRate || n != numChannels || maximumExpectedSamplesPerBlock != currentBlockSize)
        needsPreparation = 1;

    currentSampleRate = sampleRate;
    currentBlockSize = maximumExpectedSamplesPerBlock;
    numChannels = n;

    // A host may announce any maximum: the buffers take no negative size, and the filters and
    // convolution engines at least one sample (the framework's engine divides by its block size).
    const int bufferSize = std::max (currentBlockSize, 0);

    for (auto& band : bandBuffers)
        band.setSize (numChannels, bufferSize);

    workBuffer.setSize (numChannels, bufferSize);

    for (auto& analyser : analysers3s)
        analyser.prepare (numChannels, currentSampleRate, 3.0f);

    for (auto& analyser : analysers15s)
        analyser.prepare (numChannels, currentSampleRate, 15.0f);

    loudnessMeter.prepare (numChannels, currentSampleRate, bufferSize);

    const juce::dsp::ProcessSpec spec { currentSampleRate, (juce::uint32) std::max (currentBlockSize, 1),
                                        (juce::uint32) std::max (numChannels, 0) };

    for (int k = 0; k < numBands; ++k)
    {
        iirLowPass[k].reset();
        iirHighPass[k].reset();
        iirLowPass[k].prepare (spec);
        iirHighPass[k].prepare (spec);
    }

    for (auto& engine : bandConvolutions)
        engine.prepare (spec);

    setCrossovers (73.0f, 150.0f, 450.0f, 950.0f, 2200.0f, 4100.0f, 7700.0f);

    for (auto& engine : bandConvolutions)
        engine.prepare (spec);

    updateFromParameters();

    isPrepared = 1;
    needsPreparation = 0;
}

void TarsiverAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;

    currentNumSamples = buffer.getNumSamples();

    if (modeInitialised == 0)
    {
        updateFromParameters();
        modeInitialised = 1;
    }

    // Copies keep their storage while the block fits the prepared size: no allocation.
    workBuffer.makeCopyOf (buffer, true);

    if (numChannels >= 2 && workBuffer.getNumChannels() >= 2)
    {
        float* mid = workBuffer.getWritePointer (0);
        float* side = workBuffer.getWritePointer (1);

        for (int i = 0; i < currentNumSamples; ++i)
        {
            const float left = mid[i];
            const float right = side[i];
            mid[i] = (right + left) * 0.5f;
            side[i] = (left - right) * 0.5f;
        }
    }

    for (auto& band : bandBuffers)
        band.makeCopyOf (workBuffer, true);

    filterBands (processingMode.load (std::memory_order_relaxed));

    for (int k = 0; k < numBands; ++k)
    {
        analysers3s[k].process (bandBuffers[k], 1);
        analysers15s[k].process (bandBuffers[k], 1);
    }

    analysers3s[fullBandIndex].process (workBuffer, 1);
    analysers15s[fullBandIndex].process (workBuffer, 1);

    loudnessMeter.process (buffer);
}

//==============================================================================
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new TarsiverAudioProcessor();
}
