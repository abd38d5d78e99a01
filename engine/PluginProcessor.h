#pragma once

#include "BandSplit.h"
#include "LevelAnalyser.h"
#include "LoudnessMeter.h"
#include "ProcessingMode.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_dsp/juce_dsp.h>

#include <atomic>

// The plug-in object: passes audio through untouched and measures it. It owns the whole metering
// engine by value: the parameter tree, eighteen level analysers (nine signals, 3 s and 15 s), the
// loudness meter, the eight-band filter bank and the work buffers of block processing.
class TarsiverAudioProcessor : public juce::AudioProcessor,
                               public juce::AudioProcessorValueTreeState::Listener
{
public:
    static constexpr int numBands = BandSplit::numBands;
    static constexpr int numCrossovers = BandSplit::numCrossovers;
    static constexpr int numAnalysers = numBands + 1;
    static constexpr int fullBandIndex = numBands;

    TarsiverAudioProcessor();
    ~TarsiverAudioProcessor() override;

    const juce::String getName() const override;
    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midiMessages) override;
    using juce::AudioProcessor::processBlock;
    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;
    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int index) override;
    const juce::String getProgramName (int index) override;
    void changeProgramName (int index, const juce::String& newName) override;
    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    void parameterChanged (const juce::String& parameterID, float newValue) override;

    static juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();
    void updateFromParameters();

    // Stores the crossovers and has the band split design its filters and responses for them.
    void setCrossovers (float f0, float f1, float f2, float f3, float f4, float f5, float f6);

    // Engine state. The editor reads the analysers and the loudness meter; nothing outside the
    // engine writes any of it.
    float crossoverFrequencies[numCrossovers] {};
    LevelAnalyser analysers3s[numAnalysers];
    LevelAnalyser analysers15s[numAnalysers];
    LoudnessMeter loudnessMeter;
    double currentSampleRate = 44100.0;
    int numChannels = 2;
    juce::AudioProcessorValueTreeState valueTreeState;
    int modeInitialised = 0;
    // The IIR sets, FIR kernels, band responses, FIR engine and the eight band buffers.
    BandSplit bandSplit;
    juce::AudioBuffer<float> workBuffer;
    // Written by parameterChanged on the audio or the message thread, read once per block.
    std::atomic<int> processingMode { ProcessingMode::noBandSplit };
    int needsPreparation = 1;
    int currentBlockSize = 4096;
    int currentNumSamples = 0;
    int isPrepared = 0;

private:
    void setWaveformsRunning (bool shouldRun) noexcept;
    // Measures a block of at most the prepared size.
    void measure (const juce::AudioBuffer<float>& buffer);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TarsiverAudioProcessor)
};
