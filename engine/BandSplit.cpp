// The eight-band split: crossover design and the band-filtering step of processBlock.
#include "BandSplit.h"

#include "ProcessingMode.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <span>

namespace
{
using IirCoefficients = juce::dsp::IIR::Coefficients<float>;
using IirFilterSet = BandSplit::IirFilterSet;

// Tree slot of each crossover, lowest crossover first: 950 Hz is the root (0), 4100 and 150 Hz the
// second level (1, 2), 7700, 2200, 450 and 73 Hz the third (3 to 6).
constexpr int treeSlotOfCrossover[BandSplit::numCrossovers] { 6, 2, 5, 0, 4, 1, 3 };

// Kernel path of each band through the tree, as (tree slot, is low-pass) for a, b and c.
struct KernelChoice
{
    int slot;
    bool lowPass;
};

constexpr KernelChoice bandKernels[BandSplit::numBands][3] {
    { { 0, true }, { 2, true }, { 6, true } },   { { 0, true }, { 2, true }, { 6, false } },
    { { 0, true }, { 2, false }, { 5, true } },  { { 0, true }, { 2, false }, { 5, false } },
    { { 0, false }, { 1, true }, { 4, true } },  { { 0, false }, { 1, true }, { 4, false } },
    { { 0, false }, { 1, false }, { 3, true } }, { { 0, false }, { 1, false }, { 3, false } },
};

int samplesIn (const juce::AudioBuffer<float>& buffer) noexcept
{
    return buffer.getNumChannels() > 0 ? buffer.getNumSamples() : 0;
}

// A crossover at or above the Nyquist frequency has no second-order design; it is moved just
// below it. Every other crossover is designed as it stands.
float iirCrossover (float frequency, double designRate) noexcept
{
    return (double) frequency >= 0.5 * designRate ? (float) (0.45 * designRate) : frequency;
}

// Copies a design into the set's own coefficient object, which its per-channel filters share, so
// they take it at once and keep their state. A design that is not finite is not taken.
void assignCoefficients (IirFilterSet& set, const IirCoefficients::Ptr& design)
{
    for (const float value : design->coefficients)
        if (! std::isfinite (value))
            return;

    *set.state = *design;
}

// Does the last sample of every channel hold a finite value?
bool endsFinite (const juce::dsp::AudioBlock<float>& block) noexcept
{
    const auto numSamples = block.getNumSamples();

    if (numSamples == 0)
        return true;

    for (size_t channel = 0; channel < block.getNumChannels(); ++channel)
        if (! std::isfinite (block.getSample ((int) channel, (int) numSamples - 1)))
            return false;

    return true;
}

// result[begin + j] += gain * source[j] for j < count: one kernel tap applied to every output in
// turn, so that each output still adds its terms in increasing tap order.
void accumulateTap (float* __restrict result, const float* __restrict source, float gain, int count) noexcept
{
    for (int j = 0; j < count; ++j)
        result[j] += gain * source[j];
}

// out[i] = sum over k <= min(kernelLength - 1, i) of kernel[k] * in[i - k], for i < length, where
// in[] is zero from inLength on. The terms with a zero input are left out: adding them changes no
// sum. out must be cleared.
void convolveInto (float* out, const float* in, int inLength, const float* kernel, int kernelLength,
                   int length) noexcept
{
    for (int k = 0; k < kernelLength && k < length; ++k)
        accumulateTap (out + k, in, kernel[k], std::min (inLength, length - k));
}
} // namespace

void designCrossoverKernels (juce::AudioBuffer<float>& lowPass, juce::AudioBuffer<float>& highPass,
                             float normalisedCutoff, float lengthFactor, float centreFraction)
{
    // Below 0 or not a number gives 0.
    float fc = normalisedCutoff >= 0.0f ? normalisedCutoff : 0.0f;

    if (fc > 0.5f)
        fc = 0.5f;

    int length = BandSplit::firMinimumLength;

    if (fc > 1e-5f)
    {
        const float quotient = (lengthFactor * 0.001f) / fc;

        // Bounded before the conversion; a quotient that is not a number keeps the minimum.
        if (quotient >= (float) (length + 1))
            length = (int) std::min (quotient, 1.0e9f);
    }

    lowPass.setSize (1, length);
    highPass.setSize (1, length);

    const float centreValue = (float) (length + 1) * centreFraction;
    const int c = centreValue >= 0.0f ? (int) std::min (centreValue, (float) (length - 1)) : 0;

    float* h = lowPass.getWritePointer (0);
    const float leftScale = c > 0 ? 1.0f / (float) c : 0.0f;
    const float rightScale = length - 1 - c > 0 ? 1.0f / (float) (length - 1 - c) : 0.0f;
    float sum = 0.0f;

    for (int i = 0; i < length; ++i)
    {
        if (i == c)
        {
            h[i] = 6.2831855f * fc;
        }
        else
        {
            // Half a Blackman window on each side of the centre: m runs 0 ... 0.5 ... 1.
            const float d = (float) i - (float) c;
            const float m = i < c ? (float) i * 0.5f * leftScale : d * 0.5f * rightScale + 0.5f;
            const float w = 0.42f - 0.5f * std::cos (6.2831855f * m) + 0.08f * std::cos (12.566371f * m);
            h[i] = w * std::sin (6.2831855f * fc * d) / d;
        }

        sum += h[i];
    }

    if (sum * sum > 1e-6f)
    {
        const float gain = 1.0f / sum;

        for (int i = 0; i < length; ++i)
            h[i] *= gain;
    }

    float* g = highPass.getWritePointer (0);

    for (int i = 0; i < length; ++i)
        g[i] = -h[i];

    g[c] += 1.0f;
}

void convolveKernels (juce::AudioBuffer<float>& result, const juce::AudioBuffer<float>& a,
                      const juce::AudioBuffer<float>& b, const juce::AudioBuffer<float>& c)
{
    const int la = samplesIn (a), lb = samplesIn (b), lc = samplesIn (c);
    const int length = std::max (la + lb + lc - 2, 1);

    result.setSize (1, length);
    juce::AudioBuffer<float> temporary (1, length);
    result.clear();
    temporary.clear();

    float* response = result.getWritePointer (0);
    float* partial = temporary.getWritePointer (0);
    const int aLength = std::min (la, length);

    if (aLength > 0)
        std::copy (a.getReadPointer (0), a.getReadPointer (0) + aLength, response);

    if (lb > 0)
        convolveInto (partial, response, aLength, b.getReadPointer (0), lb, length);

    // clear() marks the buffer as silent; the pointer taken afterwards marks it as written again.
    result.clear();
    response = result.getWritePointer (0);

    // a (*) b is zero from la + lb - 1 on.
    const int partialLength = lb > 0 ? std::min (aLength + lb - 1, length) : 0;

    if (lc > 0)
        convolveInto (response, partial, partialLength, c.getReadPointer (0), lc, length);
}

//==============================================================================
void BandSplit::prepare (const juce::dsp::ProcessSpec& spec, int bufferSize)
{
    const int channels = (int) spec.numChannels;

    for (auto& band : bandBuffers)
        band.setSize (channels, std::max (bufferSize, 0));

    for (int k = 0; k < numBands; ++k)
    {
        iirLowPass[k].reset();
        iirHighPass[k].reset();
        iirLowPass[k].prepare (spec);
        iirHighPass[k].prepare (spec);
    }

    iirChannels = channels;
    firBlockSize = std::max ((int) spec.maximumBlockSize, 1);
    firChannels = channels;
}

void BandSplit::setCrossovers (double sampleRate, const float (&frequencies)[numCrossovers])
{
    // A rate of 1 or less, or not a number, designs every crossover at the top of the band.
    const double designRate = sampleRate > 1.0 ? sampleRate : 1.0;

    for (int k = 0; k < numCrossovers; ++k)
    {
        const float frequency = iirCrossover (frequencies[k], designRate);
        assignCoefficients (iirLowPass[k], IirCoefficients::makeLowPass (designRate, frequency));
        assignCoefficients (iirHighPass[k + 1], IirCoefficients::makeHighPass (designRate, frequency));
    }

    const double r = 1.0 / designRate;

    for (int k = 0; k < numCrossovers; ++k)
    {
        const int t = treeSlotOfCrossover[k];
        designCrossoverKernels (firLowPassKernels[t], firHighPassKernels[t], (float) (frequencies[k] * r),
                                firLengthFactor, firCentreFraction);
    }

    std::array<std::span<const float>, numBands> responses;

    for (int k = 0; k < numBands; ++k)
    {
        const auto kernel = [this] (KernelChoice choice) -> const juce::AudioBuffer<float>&
        { return choice.lowPass ? firLowPassKernels[choice.slot] : firHighPassKernels[choice.slot]; };

        auto& response = bandImpulseResponses[k];
        convolveKernels (response, kernel (bandKernels[k][0]), kernel (bandKernels[k][1]), kernel (bandKernels[k][2]));
        responses[(size_t) k] = { response.getReadPointer (0), (size_t) response.getNumSamples() };
    }

    firEngine.prepare (firBlockSize, firChannels, responses);
}

// Audio thread: allocates, locks and waits on nothing while the block fits the prepared size.
void BandSplit::process (const juce::AudioBuffer<float>& input, int mode) noexcept
{
    if (mode == ProcessingMode::firBandSplit)
    {
        filterFir (input);
        return;
    }

    for (auto& band : bandBuffers)
        band.makeCopyOf (input, true);

    if (mode == ProcessingMode::iirBandSplit)
        filterIir();
}

// Every band from the same input in one engine, which writes every channel it was prepared for;
// any other channel is a copy of the input.
void BandSplit::filterFir (const juce::AudioBuffer<float>& input) noexcept
{
    const int numChannels = input.getNumChannels(), numSamples = input.getNumSamples();
    const int filtered = numSamples > 0 ? std::min (numChannels, firEngine.getNumChannels()) : 0;
    float* const* outputs[numBands];

    for (int k = 0; k < numBands; ++k)
    {
        auto& band = bandBuffers[k];
        band.setSize (numChannels, numSamples, false, false, true);

        for (int c = filtered; c < numChannels; ++c)
            band.copyFrom (c, 0, input, c, 0, numSamples);

        outputs[k] = band.getArrayOfWritePointers();
    }

    firEngine.process (input.getArrayOfReadPointers(), outputs, numChannels, numSamples);
}

void BandSplit::filterIir() noexcept
{
    for (int k = 0; k < numBands; ++k)
    {
        const bool hasUpperEdge = k < numBands - 1;
        const bool hasLowerEdge = k > 0;

        // A set filters only the channels it has filters for; extra channels stay unfiltered.
        const int channels = std::min (bandBuffers[k].getNumChannels(), iirChannels);

        auto block = juce::dsp::AudioBlock<float> (bandBuffers[k]).getSubsetChannelBlock (0, (size_t) channels);
        const juce::dsp::ProcessContextReplacing<float> context (block);

        if (hasUpperEdge)
            iirLowPass[k].process (context);

        if (hasLowerEdge)
            iirHighPass[k].process (context);

        // A non-finite sample would stay in the recursion for good; once the block ends on one,
        // the band starts again from rest. Finite input never gets here.
        if (! endsFinite (block))
        {
            iirLowPass[k].reset();
            iirHighPass[k].reset();
        }
    }
}
