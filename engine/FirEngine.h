#pragma once

#include <cstddef>
#include <memory>
#include <span>

// Zero-latency convolution of every channel of one input with up to eight FIR responses at once,
// one output per response. Uniformly partitioned overlap-save on FFTW, in up to two levels:
//
// - Level 1 runs partitions of P samples, P being the next power of two at or above the maximum
//   block (64 ... 1024). Each completed partition is transformed once per channel, and that
//   spectrum serves every response: a complex multiply-accumulate per response over the delay
//   line of past spectra, one inverse transform per response. The first P taps act on the
//   partition being filled at every call, either through the transforms of the partly filled
//   partition or, for short calls, directly in the time domain (a cost estimate chooses), so the
//   output at sample n is the causal linear convolution up to n whatever the block sizes.
// - Level 2, where the cost estimate says it pays (long responses, small partitions), takes each
//   response's tail from tap Q on in partitions of Q > P samples, computed once every Q samples.
//
// prepare() allocates every buffer (64-byte aligned), makes the out-of-place FFTW_ESTIMATE plans
// behind one lock shared by the whole module and transforms the responses; it runs while
// process() does not. process() allocates, locks and waits on nothing. An output block that shows
// a non-finite value starts the engine again from silence: all outputs share one input history.
class FirEngine
{
public:
    static constexpr int maxResponses = 8;
    static constexpr int minPartitionSize = 64;
    static constexpr int maxPartitionSize = 1024;
    static constexpr int maxTailPartitionSize = 16384;

    // The inner loops' instruction set: AVX2 with FMA where the processor has them, or baseline
    // x86-64 (for comparison).
    enum class Instructions
    {
        fastest,
        baseline
    };

    FirEngine() noexcept;
    ~FirEngine();
    FirEngine (const FirEngine&) = delete;
    FirEngine& operator= (const FirEngine&) = delete;

    // For blocks of up to maximumBlockSize samples (1 if less) of numChannels channels; the
    // responses are copied, at most maxResponses of them. Starts from silence.
    void prepare (int maximumBlockSize, int numChannels, std::span<const std::span<const float>> responses,
                  Instructions instructions = Instructions::fastest);

    // Back to silence, as if just prepared.
    void reset() noexcept;

    // outputs[k][c] receives channel c of input convolved with response k. Blocks of any length
    // are taken; channels beyond the prepared ones are left alone, missing ones count as silence.
    // Before the first prepare() nothing is written.
    void process (const float* const* input, float* const* const* outputs, int numChannels, int numSamples) noexcept;

    bool isPrepared() const noexcept;
    int getNumChannels() const noexcept;
    int getNumResponses() const noexcept;
    int getResponseLength (int index) const noexcept;
    int getPartitionSize() const noexcept;
    // 0 when every response runs in level 1 only.
    int getTailPartitionSize() const noexcept;
    // Bytes held for processing (buffers, spectra, delay lines), without the plans.
    std::size_t getMemorySize() const noexcept;
    // True when the multiply-accumulate runs the AVX2/FMA code this processor offers.
    bool usesAvx2() const noexcept;

private:
    struct State;
    std::unique_ptr<State> state;
};
