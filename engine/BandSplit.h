#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_dsp/juce_dsp.h>

// Resizes and fills a complementary pair of windowed-sinc crossover kernels.
void designCrossoverKernels (juce::AudioBuffer<float>& lowPass, juce::AudioBuffer<float>& highPass,
                             float normalisedCutoff, float lengthFactor, float centreFraction);

// The full linear convolution a (*) b (*) c into one channel of result, in float with every
// output's terms added in increasing kernel index.
void convolveKernels (juce::AudioBuffer<float>& result, const juce::AudioBuffer<float>& a,
                      const juce::AudioBuffer<float>& b, const juce::AudioBuffer<float>& c);

// Builds a (*) b (*) c into impulseResponse and hands it to the engine.
void buildBandImpulseResponse (juce::dsp::Convolution& engine, juce::AudioBuffer<float>& impulseResponse,
                               const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b,
                               const juce::AudioBuffer<float>& c, double sampleRate);
