#include "FirEngine.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <fftw3.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

// Layout. Channels are taken in pairs, channel 2p as the real and channel 2p + 1 as the imaginary
// part of one complex signal (a lone last channel has a silent partner): since every response
// is real, one complex transform of the pair serves both channels, forward and back, at about
// the cost of one real transform. A pair's spectrum Z of N = 2 P bins is kept split: the front
// half Z[0 ... N/2] and the back half reversed, Z[N - j] at j, each as real and imaginary
// arrays. A response's spectrum H is real-signal symmetric, H[N - j] = conj H[j], so it is kept
// for j = 0 ... N/2 only and serves both halves; every array runs straight through memory.

namespace
{
// FFTW's planner and plan destruction share global tables and are not thread-safe; every
// instance of the module plans behind this one lock. Executing a plan needs no lock.
std::mutex& plannerLock()
{
    static std::mutex lock;
    return lock;
}

constexpr std::size_t alignment = 64;
constexpr int floatsPerCacheLine = 16;

int roundUpToCacheLine (int count) noexcept
{
    return (count + floatsPerCacheLine - 1) & ~(floatsPerCacheLine - 1);
}

//==============================================================================
// Inner loops, on the compiler's generic eight-float vectors: two SSE registers on baseline
// x86-64, one AVX register where compiled for it. Written once and compiled twice, for baseline
// x86-64 and, chosen at preparation on processors that have them, for AVX2 with FMA. Arrays are
// padded to whole vectors, so no loop has a remainder.
#define TARSIVER_KERNEL inline __attribute__ ((always_inline))

// Every function taking or returning these is inlined, so no call passes them.
#if defined(__GNUC__) && ! defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"
#endif

using Lanes = float __attribute__ ((vector_size (32)));
constexpr int lanes = 8;

TARSIVER_KERNEL Lanes load (const float* p) noexcept
{
    Lanes v;
    std::memcpy (&v, p, sizeof (v));
    return v;
}

TARSIVER_KERNEL void store (float* p, Lanes v) noexcept
{
    std::memcpy (p, &v, sizeof (v));
}

// Four-lane vectors, for the shuffles of the spectrum layout on baseline x86-64, where SSE2 does
// them in one instruction each and eight-lane ones would be taken apart.
using Quad = float __attribute__ ((vector_size (16)));

TARSIVER_KERNEL Quad loadQuad (const float* p) noexcept
{
    Quad v;
    std::memcpy (&v, p, sizeof (v));
    return v;
}

TARSIVER_KERNEL void storeQuad (float* p, Quad v) noexcept
{
    std::memcpy (p, &v, sizeof (v));
}

// Lanes picked from a (0 ... n - 1) and b (n ... 2 n - 1).
#if defined(__clang__)
#define TARSIVER_SHUFFLE(a, b, ...) __builtin_shufflevector (a, b, __VA_ARGS__)
#define TARSIVER_SHUFFLE_QUAD(a, b, ...) __builtin_shufflevector (a, b, __VA_ARGS__)
#else
using LaneIndices = int __attribute__ ((vector_size (32)));
using QuadIndices = int __attribute__ ((vector_size (16)));
#define TARSIVER_SHUFFLE(a, b, ...) __builtin_shuffle (a, b, LaneIndices { __VA_ARGS__ })
#define TARSIVER_SHUFFLE_QUAD(a, b, ...) __builtin_shuffle (a, b, QuadIndices { __VA_ARGS__ })
#endif

// FFTW's interleaved spectrum z of n bins into the split front/back form: front bins 0 ... n/2
// (in whole vectors, the last reaching past n/2 into the padding), back bins j = 1 ... n/2
// holding z[n - j]. The back half is read from the end, `width` bins at a time.
template <int width>
TARSIVER_KERNEL void splitSpectrumBody (float* __restrict destination, const float* __restrict z, int n,
                                        int stride) noexcept
{
    const int half = n / 2;
    float* fr = destination;
    float* fi = destination + stride;
    float* br = destination + 2 * stride;
    float* bi = destination + 3 * stride;

    if constexpr (width == 8)
    {
        for (int k = 0; k <= half; k += 8)
        {
            const Lanes u = load (z + 2 * k), v = load (z + 2 * k + 8);
            store (fr + k, TARSIVER_SHUFFLE (u, v, 0, 2, 4, 6, 8, 10, 12, 14));
            store (fi + k, TARSIVER_SHUFFLE (u, v, 1, 3, 5, 7, 9, 11, 13, 15));
        }

        for (int j = 1; j <= half; j += 8)
        {
            const float* source = z + 2 * (n - j - 7);
            const Lanes u = load (source), v = load (source + 8);
            store (br + j, TARSIVER_SHUFFLE (u, v, 14, 12, 10, 8, 6, 4, 2, 0));
            store (bi + j, TARSIVER_SHUFFLE (u, v, 15, 13, 11, 9, 7, 5, 3, 1));
        }
    }
    else
    {
        for (int k = 0; k <= half; k += 4)
        {
            const Quad u = loadQuad (z + 2 * k), v = loadQuad (z + 2 * k + 4);
            storeQuad (fr + k, TARSIVER_SHUFFLE_QUAD (u, v, 0, 2, 4, 6));
            storeQuad (fi + k, TARSIVER_SHUFFLE_QUAD (u, v, 1, 3, 5, 7));
        }

        for (int j = 1; j <= half; j += 4)
        {
            const float* source = z + 2 * (n - j - 3);
            const Quad u = loadQuad (source), v = loadQuad (source + 4);
            storeQuad (br + j, TARSIVER_SHUFFLE_QUAD (u, v, 6, 4, 2, 0));
            storeQuad (bi + j, TARSIVER_SHUFFLE_QUAD (u, v, 7, 5, 3, 1));
        }
    }
}

// The split form back to FFTW's interleaved spectrum; the back half is written last, so its
// Nyquist bin (equal to the front's) and not the front's overrun stands.
template <int width>
TARSIVER_KERNEL void mergeSpectrumBody (float* __restrict z, const float* __restrict source, int n, int stride) noexcept
{
    const int half = n / 2;
    const float* fr = source;
    const float* fi = source + stride;
    const float* br = source + 2 * stride;
    const float* bi = source + 3 * stride;

    if constexpr (width == 8)
    {
        for (int k = 0; k <= half; k += 8)
        {
            const Lanes re = load (fr + k), im = load (fi + k);
            store (z + 2 * k, TARSIVER_SHUFFLE (re, im, 0, 8, 1, 9, 2, 10, 3, 11));
            store (z + 2 * k + 8, TARSIVER_SHUFFLE (re, im, 4, 12, 5, 13, 6, 14, 7, 15));
        }

        for (int j = 1; j <= half; j += 8)
        {
            const Lanes re = load (br + j), im = load (bi + j);
            float* destination = z + 2 * (n - j - 7);
            store (destination, TARSIVER_SHUFFLE (re, im, 7, 15, 6, 14, 5, 13, 4, 12));
            store (destination + 8, TARSIVER_SHUFFLE (re, im, 3, 11, 2, 10, 1, 9, 0, 8));
        }
    }
    else
    {
        for (int k = 0; k <= half; k += 4)
        {
            const Quad re = loadQuad (fr + k), im = loadQuad (fi + k);
            storeQuad (z + 2 * k, TARSIVER_SHUFFLE_QUAD (re, im, 0, 4, 1, 5));
            storeQuad (z + 2 * k + 4, TARSIVER_SHUFFLE_QUAD (re, im, 2, 6, 3, 7));
        }

        for (int j = 1; j <= half; j += 4)
        {
            const Quad re = loadQuad (br + j), im = loadQuad (bi + j);
            float* destination = z + 2 * (n - j - 3);
            storeQuad (destination, TARSIVER_SHUFFLE_QUAD (re, im, 3, 7, 2, 6));
            storeQuad (destination + 4, TARSIVER_SHUFFLE_QUAD (re, im, 1, 5, 0, 4));
        }
    }
}

// For every response k and channel pair c: y[k][c] = sum over m < parts[k] of x[c][m] * h[k][m].
// A pair's spectrum is four arrays at `stride` from each other (front real, front imaginary,
// back real, back imaginary); a response's is two (real, imaginary), its parts one after the
// other from h[k]. The loops run over blocks of bins outermost, so that one block of the delay
// line stays in the first-level cache while every response uses it.
struct SumOfProducts
{
    int numResponses = 0, numPairs = 0, stride = 0, bins = 0; // bins: a multiple of 8
    const int* parts = nullptr;
    const float* const* h = nullptr;
    const float* const* const* x = nullptr;
    float* const* const* y = nullptr;
};

// One block of bins of a response's part (h: real, imaginary) and of a pair spectrum (x: front
// real and imaginary, back real and imaginary).
struct PartBlock
{
    Lanes hr, hi, zr, zi, wr, wi;
};

TARSIVER_KERNEL PartBlock loadPart (const float* h, const float* x, std::ptrdiff_t stride) noexcept
{
    return { load (h), load (h + stride), load (x), load (x + stride), load (x + 2 * stride), load (x + 3 * stride) };
}

// With independentSums (for processors with sixteen vector registers of eight lanes) each real
// product has a sum of its own, so that no addition waits for the one before it in the same
// part; otherwise (eight lanes in two registers each) the sums are per complex value, which
// leaves the registers enough room.
template <bool independentSums>
TARSIVER_KERNEL void sumOfProductsBody (const SumOfProducts& job) noexcept
{
    const std::ptrdiff_t stride = job.stride;

    for (int i = 0; i < job.bins; i += lanes)
    {
        for (int k = 0; k < job.numResponses; ++k)
        {
            const float* h = job.h[k] + i;
            const int parts = job.parts[k];

            for (int c = 0; c < job.numPairs; ++c)
            {
                const float* const* x = job.x[c];
                float* y = job.y[k][c] + i;

                if constexpr (independentSums)
                {
                    Lanes rr {}, ii {}, ri {}, ir {}, bRr {}, bIi {}, bRi {}, bIr {};

                    for (int m = 0; m < parts; ++m)
                    {
                        const auto [hr, hi, zr, zi, wr, wi] = loadPart (h + m * 2 * stride, x[m] + i, stride);
                        rr += zr * hr;
                        ii += zi * hi;
                        ri += zr * hi;
                        ir += zi * hr;
                        bRr += wr * hr;
                        bIi += wi * hi;
                        bRi += wr * hi;
                        bIr += wi * hr;
                    }

                    // Front: z h. Back: w conj (h).
                    store (y, rr - ii);
                    store (y + stride, ri + ir);
                    store (y + 2 * stride, bRr + bIi);
                    store (y + 3 * stride, bIr - bRi);
                }
                else
                {
                    Lanes re {}, im {}, bRe {}, bIm {};

                    for (int m = 0; m < parts; ++m)
                    {
                        const auto [hr, hi, zr, zi, wr, wi] = loadPart (h + m * 2 * stride, x[m] + i, stride);
                        re += zr * hr - zi * hi;
                        im += zr * hi + zi * hr;
                        bRe += wr * hr + wi * hi;
                        bIm += wi * hr - wr * hi;
                    }

                    store (y, re);
                    store (y + stride, im);
                    store (y + 2 * stride, bRe);
                    store (y + 3 * stride, bIm);
                }
            }
        }
    }
}

// y = s + x * h for one pair spectrum over bins (a multiple of 8).
TARSIVER_KERNEL void multiplyAddBody (float* __restrict y, const float* __restrict s, const float* __restrict x,
                                      const float* __restrict h, int stride, int bins) noexcept
{
    for (int i = 0; i < bins; i += lanes)
    {
        const Lanes hr = load (h + i), hi = load (h + stride + i);
        const Lanes zr = load (x + i), zi = load (x + stride + i);
        const Lanes wr = load (x + 2 * stride + i), wi = load (x + 3 * stride + i);
        store (y + i, load (s + i) + (zr * hr - zi * hi));
        store (y + stride + i, load (s + stride + i) + (zr * hi + zi * hr));
        store (y + 2 * stride + i, load (s + 2 * stride + i) + (wr * hr + wi * hi));
        store (y + 3 * stride + i, load (s + 3 * stride + i) + (wi * hr - wr * hi));
    }
}

// The first `length` taps (a multiple of 4) of eight responses at once on one input sample of an
// interleaved pair: out[k] = sum over i of taps[8 i + k] * newest[-2 i]. Four partial sums keep
// the additions independent.
TARSIVER_KERNEL void convolveHeadBody (float* __restrict out, const float* __restrict taps,
                                       const float* __restrict newest, int length) noexcept
{
    Lanes a {}, b {}, c {}, d {};

    for (int i = 0; i < length; i += 4)
    {
        const float* t = taps + lanes * i;
        const float* x = newest - 2 * i;
        a += load (t) * x[0];
        b += load (t + lanes) * x[-2];
        c += load (t + 2 * lanes) * x[-4];
        d += load (t + 3 * lanes) * x[-6];
    }

    store (out, (a + b) + (c + d));
}

#if defined(__GNUC__) && ! defined(__clang__)
#pragma GCC diagnostic pop
#endif

#define TARSIVER_MULTIPLY_ADD_ARGS                                                                                     \
    float *__restrict y, const float *__restrict s, const float *__restrict x, const float *__restrict h, int stride,  \
        int bins
#define TARSIVER_CONVOLVE_HEAD_ARGS                                                                                    \
    float* __restrict out, const float* __restrict taps, const float* __restrict newest, int length
#define TARSIVER_SPLIT_ARGS float *__restrict destination, const float *__restrict z, int n, int stride
#define TARSIVER_MERGE_ARGS float *__restrict z, const float *__restrict source, int n, int stride

void sumOfProductsBaseline (const SumOfProducts& job) noexcept
{
    sumOfProductsBody<false> (job);
}
void multiplyAddBaseline (TARSIVER_MULTIPLY_ADD_ARGS) noexcept
{
    multiplyAddBody (y, s, x, h, stride, bins);
}
void convolveHeadBaseline (TARSIVER_CONVOLVE_HEAD_ARGS) noexcept
{
    convolveHeadBody (out, taps, newest, length);
}
void splitSpectrumBaseline (TARSIVER_SPLIT_ARGS) noexcept
{
    splitSpectrumBody<4> (destination, z, n, stride);
}
void mergeSpectrumBaseline (TARSIVER_MERGE_ARGS) noexcept
{
    mergeSpectrumBody<4> (z, source, n, stride);
}

#if defined(__x86_64__) || defined(__i386__)
#define TARSIVER_HAS_AVX2_KERNELS 1

__attribute__ ((target ("avx2,fma"))) void sumOfProductsAvx2 (const SumOfProducts& job) noexcept
{
    sumOfProductsBody<true> (job);
}

__attribute__ ((target ("avx2,fma"))) void multiplyAddAvx2 (TARSIVER_MULTIPLY_ADD_ARGS) noexcept
{
    multiplyAddBody (y, s, x, h, stride, bins);
}

__attribute__ ((target ("avx2,fma"))) void convolveHeadAvx2 (TARSIVER_CONVOLVE_HEAD_ARGS) noexcept
{
    convolveHeadBody (out, taps, newest, length);
}

__attribute__ ((target ("avx2,fma"))) void splitSpectrumAvx2 (TARSIVER_SPLIT_ARGS) noexcept
{
    splitSpectrumBody<8> (destination, z, n, stride);
}

__attribute__ ((target ("avx2,fma"))) void mergeSpectrumAvx2 (TARSIVER_MERGE_ARGS) noexcept
{
    mergeSpectrumBody<8> (z, source, n, stride);
}
#else
#define TARSIVER_HAS_AVX2_KERNELS 0
#endif

struct Kernels
{
    void (*sumOfProducts) (const SumOfProducts&) noexcept;
    void (*multiplyAdd) (TARSIVER_MULTIPLY_ADD_ARGS) noexcept;
    void (*convolveHead) (TARSIVER_CONVOLVE_HEAD_ARGS) noexcept;
    void (*splitSpectrum) (TARSIVER_SPLIT_ARGS) noexcept;
    void (*mergeSpectrum) (TARSIVER_MERGE_ARGS) noexcept;
    bool avx2;
};

Kernels chooseKernels ([[maybe_unused]] FirEngine::Instructions instructions) noexcept
{
#if TARSIVER_HAS_AVX2_KERNELS
    // Asked once, whichever thread prepares first.
    static const bool hasAvx2 = []
    {
        __builtin_cpu_init();
        return __builtin_cpu_supports ("avx2") && __builtin_cpu_supports ("fma");
    }();

    if (instructions == FirEngine::Instructions::fastest && hasAvx2)
        return { sumOfProductsAvx2, multiplyAddAvx2, convolveHeadAvx2, splitSpectrumAvx2, mergeSpectrumAvx2, true };
#endif

    return { sumOfProductsBaseline, multiplyAddBaseline,   convolveHeadBaseline,
             splitSpectrumBaseline, mergeSpectrumBaseline, false };
}

bool allFinite (const float* x, int n) noexcept
{
    std::uint32_t bad = 0;

    for (int i = 0; i < n; ++i)
        bad |= (std::bit_cast<std::uint32_t> (x[i]) & 0x7f800000u) == 0x7f800000u ? 1u : 0u;

    return bad == 0;
}

//==============================================================================
// Estimated costs per channel pair, in rough nanoseconds on a current x86-64 core; they only
// choose between ways of computing the same result. Transforms past 4096 points leave the
// first-level cache and cost twice as much per point.
double transformCost (int size) noexcept
{
    const double perPoint = size <= 2048 ? 0.1 : size <= 4096 ? 0.13 : 0.25;
    return perPoint * size * std::log2 ((double) size);
}

constexpr double macCostPerBin = 0.2;  // front and back
constexpr double packCostPerBin = 0.1; // split or merge, front and back
constexpr double directCostPerTapBaseline = 0.7;
constexpr double directCostPerTapAvx2 = 0.3;

int partitionsFor (int taps, int partitionSize) noexcept
{
    return std::max ((taps + partitionSize - 1) / partitionSize, 1);
}

struct Levels
{
    int tailPartitionSize = 0;
    bool usesTail[FirEngine::maxResponses] {};
};

// Cost per sample of running the responses through level 1 alone, or through level 1 up to
// tap Q and level 2 beyond, for every Q worth trying; each response takes the cheaper way. The
// inverse transforms of level 1 are the same either way and left out.
Levels chooseLevels (int partitionSize, const int* lengths, int numResponses) noexcept
{
    const int p = partitionSize;
    const double levelOneMac = (p + 1) * macCostPerBin / p;

    double bestCost = 0.0;
    Levels best;

    for (int k = 0; k < numResponses; ++k)
        bestCost += partitionsFor (lengths[k], p) * levelOneMac;

    const int longest = numResponses > 0 ? *std::max_element (lengths, lengths + numResponses) : 0;

    for (int q = 2 * p; q <= FirEngine::maxTailPartitionSize && q < longest; q *= 2)
    {
        const int bins2 = q + 1;
        Levels levels;
        levels.tailPartitionSize = q;
        double cost = 0.0;
        bool anyTail = false;

        for (int k = 0; k < numResponses; ++k)
        {
            const double oneLevel = partitionsFor (lengths[k], p) * levelOneMac;
            double twoLevels = oneLevel;

            if (lengths[k] > q)
                twoLevels = (q / p) * levelOneMac
                            + (partitionsFor (lengths[k] - q, q) * bins2 * macCostPerBin + transformCost (2 * q)
                               + bins2 * packCostPerBin + 0.3 * q)
                                  / q;

            levels.usesTail[k] = twoLevels < oneLevel;
            anyTail = anyTail || levels.usesTail[k];
            cost += std::min (oneLevel, twoLevels);
        }

        if (! anyTail)
            continue;

        cost += (transformCost (2 * q) + bins2 * packCostPerBin + 0.5 * q) / q;

        if (cost < bestCost)
        {
            bestCost = cost;
            best = levels;
        }
    }

    return best;
}

struct AlignedDelete
{
    void operator() (float* p) const noexcept { ::operator delete[] (p, std::align_val_t (alignment)); }
};

// Hands out cache-line aligned pieces of one block; a first pass without a block only counts.
struct Carver
{
    float* base = nullptr;
    std::size_t used = 0;

    float* take (int count) noexcept
    {
        float* p = base != nullptr ? base + used : nullptr;
        used += (std::size_t) roundUpToCacheLine (std::max (count, 1));
        return p;
    }
};

fftwf_complex* asComplex (float* p) noexcept
{
    return reinterpret_cast<fftwf_complex*> (p);
}
} // namespace

//==============================================================================
struct FirEngine::State
{
    // One pair of channels, its samples interleaved (real, imaginary).
    struct Pair
    {
        float* window1 = nullptr;            // 2 P samples: the previous partition, then the one being filled
        float* delay1 = nullptr;             // slots1 pair spectra, slot `current1` the one being filled
        float* window2 = nullptr;            // 2 Q samples
        float* delay2 = nullptr;             // slots2 pair spectra, `newest2` the newest
        float* accumulated[maxResponses] {}; // level 1: the past partitions' sum for this one
        float* tail1[maxResponses] {};       // its inverse transform: P samples
        float* tail2[maxResponses] {};       // level-2 output for the current Q samples
    };

    ~State()
    {
        const std::lock_guard<std::mutex> lock (plannerLock());

        for (auto* plan : { forward1, inverse1, forward2, inverse2 })
            if (plan != nullptr)
                fftwf_destroy_plan (plan);
    }

    float* pairSpectrum (float* delay, int slot, int stride) const noexcept
    {
        return delay + (std::ptrdiff_t) slot * 4 * stride;
    }

    // A window of 2 size interleaved samples into a split pair spectrum.
    void transform (fftwf_plan plan, float* window, float* destination, int size, int stride) noexcept
    {
        fftwf_execute_dft (plan, asComplex (window), asComplex (transformed));
        kernels.splitSpectrum (destination, transformed, 2 * size, stride);
    }

    // A split pair spectrum back to 2 size interleaved samples, in `transformed`.
    void inverse (fftwf_plan plan, const float* spectrum, int size, int stride) noexcept
    {
        kernels.mergeSpectrum (merged, spectrum, 2 * size, stride);
        fftwf_execute_dft (plan, asComplex (merged), asComplex (transformed));
    }

    void clear() noexcept
    {
        std::fill (history, history + historySize, 0.0f);
        phase1 = phase2 = 0;
        current1 = 0;
        newest2 = 0;
        currentTransformed = false;
        tail1Ready = true; // every sum and tail is zero
    }

    // Sums over one delay line for every response: spectrum (c, m) is pair c's spectrum m parts
    // back, h[k] the first part used of response k, destination (k, c) the result.
    template <typename Spectrum, typename Destination>
    void sumOverDelayLine (const int* parts, const float* const* h, int stride, int bins, Spectrum&& spectrum,
                           Destination&& destination) noexcept
    {
        const auto numPairsHere = (int) pairs.size();
        int longest = 0;

        for (int k = 0; k < numResponses; ++k)
            longest = std::max (longest, parts[k]);

        for (int c = 0; c < numPairsHere; ++c)
        {
            const float** x = pastSpectra.data() + (size_t) c * (size_t) maxSlots;

            for (int m = 0; m < longest; ++m)
                x[m] = spectrum (c, m);

            pastByPair[(size_t) c] = x;
        }

        for (int k = 0; k < numResponses; ++k)
        {
            for (int c = 0; c < numPairsHere; ++c)
                destinations[(size_t) (k * numPairsHere + c)] = destination (k, c);

            destinationsByResponse[(size_t) k] = destinations.data() + (size_t) (k * numPairsHere);
        }

        SumOfProducts job;
        job.numResponses = numResponses;
        job.numPairs = numPairsHere;
        job.stride = stride;
        job.bins = (bins + lanes - 1) & ~(lanes - 1);
        job.parts = parts;
        job.h = h;
        job.x = pastByPair.data();
        job.y = destinationsByResponse.data();
        kernels.sumOfProducts (job);
    }

    void runPiece (const float* const* input, float* const* const* outputs, int given, int offset, int length) noexcept;
    void finishPartition() noexcept;
    void prepareTail1() noexcept;
    bool transformsPay (int length, bool completes) const noexcept;

    int numChannels = 0, numResponses = 0;
    int partitionSize = 0, tailPartitionSize = 0;
    int bins1 = 0, bins2 = 0, stride1 = 0, stride2 = 0;
    int slots1 = 1, slots2 = 0;
    int lengths[maxResponses] {};
    int parts1[maxResponses] {};
    int parts2[maxResponses] {};
    Kernels kernels {};

    double transformPathCost = 0.0, tail1Cost = 0.0, forwardCost = 0.0, directCostPerSample = 0.0;

    std::unique_ptr<float[], AlignedDelete> memory;
    std::size_t memoryFloats = 0;
    float* headTaps = nullptr;        // P x 8, response k in lane k
    float* spectra1[maxResponses] {}; // parts1[k] partitions of P taps (real, imaginary)
    float* spectra2[maxResponses] {}; // parts2[k] partitions of Q taps from tap Q on
    std::vector<Pair> pairs;
    float* merged = nullptr;      // interleaved complex, 2 max (P, Q) bins
    float* transformed = nullptr; // likewise
    float* product = nullptr;     // one pair spectrum of level 1
    float* sums = nullptr;        // level 2: one pair spectrum per response and pair
    float* zeros = nullptr;       // P: the input of a missing channel
    float* sink = nullptr;        // P: the output of a missing channel
    float* history = nullptr;     // everything clear() zeroes, contiguous
    std::size_t historySize = 0;

    // Pointers handed to the sums of products, sized at preparation.
    int maxSlots = 1;
    std::vector<const float*> pastSpectra; // [pair][part] into a delay line
    std::vector<const float* const*> pastByPair;
    std::vector<float*> destinations; // [response][pair]
    std::vector<float* const*> destinationsByResponse;
    int partsUsed1[maxResponses] {}; // parts1[k] - 1: the past partitions of level 1
    const float* firstPastPart1[maxResponses] {};
    const float* firstPart2[maxResponses] {};

    fftwf_plan forward1 = nullptr, inverse1 = nullptr, forward2 = nullptr, inverse2 = nullptr;

    int phase1 = 0;                  // samples of the level-1 partition filled so far
    int phase2 = 0;                  // samples of the level-2 partition filled so far
    int current1 = 0;                // delay-line slot of the partition being filled
    int newest2 = 0;                 // delay-line slot of the newest level-2 spectrum
    bool currentTransformed = false; // slot current1 holds the whole partition's spectrum
    bool tail1Ready = true;          // tail1 holds the inverse of accumulated
};

bool FirEngine::State::transformsPay (int length, bool completes) const noexcept
{
    double direct = length * directCostPerSample;

    if (! tail1Ready)
        direct += tail1Cost;

    if (completes)
        direct += forwardCost;

    return transformPathCost <= direct;
}

void FirEngine::State::prepareTail1() noexcept
{
    if (tail1Ready)
        return;

    const int p = partitionSize;

    for (auto& pair : pairs)
        for (int k = 0; k < numResponses; ++k)
        {
            inverse (inverse1, pair.accumulated[k], p, stride1);
            std::memcpy (pair.tail1[k], transformed + 2 * p, sizeof (float) * 2 * (size_t) p);
        }

    tail1Ready = true;
}

void FirEngine::State::runPiece (const float* const* input, float* const* const* outputs, int given, int offset,
                                 int length) noexcept
{
    const int p = partitionSize, q = tailPartitionSize;
    const int r = phase1, r2 = phase2;
    const bool completes = r + length == p;
    const auto numPairsHere = (int) pairs.size();

    const auto inputOf = [&] (int c) { return c < given ? input[c] + offset : zeros; };
    const auto outputOf = [&] (int k, int c) { return c < given ? outputs[k][c] + offset : sink; };

    for (int c = 0; c < numPairsHere; ++c)
    {
        auto& pair = pairs[(size_t) c];
        const float* a = inputOf (2 * c);
        const float* b = inputOf (2 * c + 1);
        float* w1 = pair.window1 + 2 * (p + r);
        float* w2 = q > 0 ? pair.window2 + 2 * (q + r2) : nullptr;

        for (int t = 0; t < length; ++t)
        {
            w1[2 * t] = a[t];
            w1[2 * t + 1] = b[t];
        }

        if (w2 != nullptr)
            std::memcpy (w2, w1, sizeof (float) * 2 * (size_t) length);
    }

    // Writes one pair's interleaved result to its two outputs, with level 2's share.
    const auto write = [&] (int k, int c, const float* y, int start)
    {
        const float* tail = pairs[(size_t) c].tail2[k];
        float* a = outputOf (k, 2 * c);
        float* b = outputOf (k, 2 * c + 1);

        for (int t = 0; t < length; ++t)
        {
            float u = y[2 * (start + t)], v = y[2 * (start + t) + 1];

            if (tail != nullptr)
            {
                u += tail[2 * (r2 + t)];
                v += tail[2 * (r2 + t) + 1];
            }

            a[t] = u;
            b[t] = v;
        }
    };

    if (transformsPay (length, completes))
    {
        // The partly filled partition through the first partition's spectrum, plus the past.
        for (auto& pair : pairs)
            transform (forward1, pair.window1, pairSpectrum (pair.delay1, current1, stride1), p, stride1);

        currentTransformed = completes;
        const int blocks = (bins1 + lanes - 1) & ~(lanes - 1);

        for (int k = 0; k < numResponses; ++k)
            for (int c = 0; c < numPairsHere; ++c)
            {
                auto& pair = pairs[(size_t) c];
                kernels.multiplyAdd (product, pair.accumulated[k], pairSpectrum (pair.delay1, current1, stride1),
                                     spectra1[k], stride1, blocks);
                inverse (inverse1, product, p, stride1);
                write (k, c, transformed, p + r);
            }
    }
    else
    {
        prepareTail1();
        currentTransformed = false;
        float lanesOut[2][maxResponses];

        for (int c = 0; c < numPairsHere; ++c)
        {
            auto& pair = pairs[(size_t) c];

            for (int t = 0; t < length; ++t)
            {
                const float* newest = pair.window1 + 2 * (p + r + t);
                kernels.convolveHead (lanesOut[0], headTaps, newest, p);
                kernels.convolveHead (lanesOut[1], headTaps, newest + 1, p);

                for (int k = 0; k < numResponses; ++k)
                {
                    const float* tail1 = pair.tail1[k] + 2 * (r + t);
                    const float* tail2 = pair.tail2[k];
                    float u = lanesOut[0][k] + tail1[0], v = lanesOut[1][k] + tail1[1];

                    if (tail2 != nullptr)
                    {
                        u += tail2[2 * (r2 + t)];
                        v += tail2[2 * (r2 + t) + 1];
                    }

                    outputOf (k, 2 * c)[t] = u;
                    outputOf (k, 2 * c + 1)[t] = v;
                }
            }
        }
    }

    phase1 += length;
    phase2 += length;

    if (completes)
        finishPartition();
}

void FirEngine::State::finishPartition() noexcept
{
    const int p = partitionSize, q = tailPartitionSize;

    for (auto& pair : pairs)
    {
        if (! currentTransformed)
            transform (forward1, pair.window1, pairSpectrum (pair.delay1, current1, stride1), p, stride1);

        std::memcpy (pair.window1, pair.window1 + 2 * p, sizeof (float) * 2 * (size_t) p);
        std::fill (pair.window1 + 2 * p, pair.window1 + 4 * p, 0.0f);
    }

    current1 = (current1 + 1) % slots1;
    currentTransformed = false;
    phase1 = 0;

    // The past partitions' share of the next partition's output: partition m >= 1 of each
    // response on the spectrum m partitions back.
    sumOverDelayLine (
        partsUsed1, firstPastPart1, stride1, bins1,
        [&] (int c, int m)
        { return pairSpectrum (pairs[(size_t) c].delay1, (current1 - 1 - m + 2 * slots1) % slots1, stride1); },
        [&] (int k, int c) { return pairs[(size_t) c].accumulated[k]; });

    tail1Ready = false;

    if (q == 0 || phase2 < q)
        return;

    // Level 2: the completed Q samples join its delay line; its output for the next Q samples.
    newest2 = (newest2 + 1) % slots2;

    for (auto& pair : pairs)
    {
        transform (forward2, pair.window2, pairSpectrum (pair.delay2, newest2, stride2), q, stride2);
        std::memcpy (pair.window2, pair.window2 + 2 * q, sizeof (float) * 2 * (size_t) q);
        std::fill (pair.window2 + 2 * q, pair.window2 + 4 * q, 0.0f);
    }

    const auto numPairsHere = (int) pairs.size();
    const auto sumOf = [&] (int k, int c) { return sums + (std::ptrdiff_t) (k * numPairsHere + c) * 4 * stride2; };

    sumOverDelayLine (
        parts2, firstPart2, stride2, bins2,
        [&] (int c, int m)
        { return pairSpectrum (pairs[(size_t) c].delay2, (newest2 - m + slots2) % slots2, stride2); },
        sumOf);

    for (int k = 0; k < numResponses; ++k)
    {
        if (parts2[k] == 0)
            continue;

        for (int c = 0; c < numPairsHere; ++c)
        {
            inverse (inverse2, sumOf (k, c), q, stride2);
            std::memcpy (pairs[(size_t) c].tail2[k], transformed + 2 * q, sizeof (float) * 2 * (size_t) q);
        }
    }

    phase2 = 0;
}

//==============================================================================
FirEngine::FirEngine() noexcept = default;
FirEngine::~FirEngine() = default;

void FirEngine::prepare (int maximumBlockSize, int numChannels, std::span<const std::span<const float>> responses,
                         Instructions instructions)
{
    auto s = std::make_unique<State>();
    s->numChannels = std::max (numChannels, 0);
    s->numResponses = (int) std::min (responses.size(), (std::size_t) maxResponses);
    s->kernels = chooseKernels (instructions);

    const int numResponsesHere = s->numResponses;
    const int numPairsHere = (s->numChannels + 1) / 2;
    const int p = std::max ((int) std::bit_ceil ((unsigned) std::clamp (maximumBlockSize, 1, maxPartitionSize)),
                            minPartitionSize);

    for (int k = 0; k < numResponsesHere; ++k)
        s->lengths[k] = (int) std::min (responses[(size_t) k].size(), (std::size_t) (1 << 28));

    const Levels levels = chooseLevels (p, s->lengths, numResponsesHere);
    const int q = levels.tailPartitionSize;

    s->partitionSize = p;
    s->tailPartitionSize = q;
    s->bins1 = p + 1;
    s->stride1 = roundUpToCacheLine (s->bins1);
    s->bins2 = q > 0 ? q + 1 : 0;
    s->stride2 = q > 0 ? roundUpToCacheLine (s->bins2) : 0;

    for (int k = 0; k < numResponsesHere; ++k)
    {
        const int length = s->lengths[k];
        s->parts1[k] = levels.usesTail[k] ? q / p : partitionsFor (length, p);
        s->parts2[k] = levels.usesTail[k] ? partitionsFor (length - q, q) : 0;
        s->slots1 = std::max (s->slots1, s->parts1[k]);
        s->slots2 = std::max (s->slots2, s->parts2[k]);
    }

    s->pairs.resize ((size_t) numPairsHere);
    s->maxSlots = std::max (s->slots1, s->slots2);
    s->pastSpectra.resize ((size_t) numPairsHere * (size_t) s->maxSlots);
    s->pastByPair.resize ((size_t) numPairsHere);
    s->destinations.resize ((size_t) numPairsHere * (size_t) numResponsesHere);
    s->destinationsByResponse.resize ((size_t) numResponsesHere);

    // Every buffer in one block: first the constant ones, then the history that reset() clears.
    const int largest = std::max (p, q);

    const auto carve = [&] (Carver& carver)
    {
        s->headTaps = carver.take (p * maxResponses);

        for (int k = 0; k < numResponsesHere; ++k)
        {
            s->spectra1[k] = carver.take (s->parts1[k] * 2 * s->stride1);
            s->spectra2[k] = s->parts2[k] > 0 ? carver.take (s->parts2[k] * 2 * s->stride2) : nullptr;
        }

        // Input and output of every transform, a little more than a page apart, so that their
        // samples do not alias in the processor's store-to-load matching.
        s->merged = carver.take (4 * largest + floatsPerCacheLine * 4);
        s->transformed = carver.take (4 * largest);
        s->product = carver.take (4 * s->stride1);
        s->sums = q > 0 ? carver.take (numResponsesHere * numPairsHere * 4 * s->stride2) : nullptr;
        s->zeros = carver.take (p);
        s->sink = carver.take (p);

        const std::size_t historyStart = carver.used;
        s->history = carver.base != nullptr ? carver.base + historyStart : nullptr;

        for (auto& pair : s->pairs)
        {
            pair.window1 = carver.take (4 * p);
            pair.delay1 = carver.take (s->slots1 * 4 * s->stride1);

            if (q > 0)
            {
                pair.window2 = carver.take (4 * q);
                pair.delay2 = carver.take (s->slots2 * 4 * s->stride2);
            }

            for (int k = 0; k < numResponsesHere; ++k)
            {
                pair.accumulated[k] = carver.take (4 * s->stride1);
                pair.tail1[k] = carver.take (2 * p);
                pair.tail2[k] = s->parts2[k] > 0 ? carver.take (2 * q) : nullptr;
            }
        }

        s->historySize = carver.used - historyStart;
    };

    Carver counter;
    carve (counter);
    s->memoryFloats = counter.used;
    s->memory.reset (
        static_cast<float*> (::operator new[] (sizeof (float) * counter.used, std::align_val_t (alignment))));
    std::fill (s->memory.get(), s->memory.get() + counter.used, 0.0f);
    Carver carver { s->memory.get() };
    carve (carver);

    for (int k = 0; k < numResponsesHere; ++k)
    {
        s->partsUsed1[k] = s->parts1[k] - 1;
        s->firstPastPart1[k] = s->spectra1[k] + 2 * s->stride1;
        s->firstPart2[k] = s->parts2[k] > 0 ? s->spectra2[k] : s->spectra1[k];
    }

    {
        const std::lock_guard<std::mutex> lock (plannerLock());
        s->forward1 = fftwf_plan_dft_1d (2 * p, asComplex (s->merged), asComplex (s->transformed), FFTW_FORWARD,
                                         FFTW_ESTIMATE);
        s->inverse1 = fftwf_plan_dft_1d (2 * p, asComplex (s->merged), asComplex (s->transformed), FFTW_BACKWARD,
                                         FFTW_ESTIMATE);

        if (q > 0)
        {
            s->forward2 = fftwf_plan_dft_1d (2 * q, asComplex (s->merged), asComplex (s->transformed), FFTW_FORWARD,
                                             FFTW_ESTIMATE);
            s->inverse2 = fftwf_plan_dft_1d (2 * q, asComplex (s->merged), asComplex (s->transformed), FFTW_BACKWARD,
                                             FFTW_ESTIMATE);
        }
    }

    if (s->forward1 == nullptr || s->inverse1 == nullptr
        || (q > 0 && (s->forward2 == nullptr || s->inverse2 == nullptr)))
    {
        state.reset();
        return;
    }

    // Response spectra, scaled by 1 / (transform size) so that the inverse needs no scaling:
    // the taps as the real part of a complex signal, whose spectrum's front half is theirs.
    const auto transformPartition =
        [&] (fftwf_plan plan, std::span<const float> response, int start, int size, int stride, float* destination)
    {
        const float scale = 1.0f / (float) (2 * size);
        std::fill (s->merged, s->merged + 4 * size, 0.0f);
        const int end = (int) std::min ((std::size_t) (start + size), response.size());

        for (int i = start; i < end; ++i)
            s->merged[2 * (i - start)] = response[(size_t) i] * scale;

        fftwf_execute_dft (plan, asComplex (s->merged), asComplex (s->transformed));

        for (int j = 0; j <= size; ++j)
        {
            destination[j] = s->transformed[2 * j];
            destination[stride + j] = s->transformed[2 * j + 1];
        }
    };

    for (int k = 0; k < numResponsesHere; ++k)
    {
        const auto response = responses[(size_t) k].first ((size_t) s->lengths[k]);

        for (int i = 0; i < std::min (p, s->lengths[k]); ++i)
            s->headTaps[i * maxResponses + k] = response[(size_t) i];

        for (int m = 0; m < s->parts1[k]; ++m)
            transformPartition (s->forward1, response, m * p, p, s->stride1,
                                s->spectra1[k] + (std::ptrdiff_t) m * 2 * s->stride1);

        for (int m = 0; m < s->parts2[k]; ++m)
            transformPartition (s->forward2, response, q + m * q, q, s->stride2,
                                s->spectra2[k] + (std::ptrdiff_t) m * 2 * s->stride2);
    }

    const double transform = transformCost (2 * p) + s->bins1 * packCostPerBin;
    s->forwardCost = numPairsHere * transform;
    s->tail1Cost = numPairsHere * numResponsesHere * transform;
    s->transformPathCost = s->forwardCost + numPairsHere * numResponsesHere * (transform + s->bins1 * macCostPerBin);
    s->directCostPerSample = 2 * numPairsHere * p * (s->kernels.avx2 ? directCostPerTapAvx2 : directCostPerTapBaseline);

    s->clear();
    state = std::move (s);
}

void FirEngine::reset() noexcept
{
    if (state != nullptr)
        state->clear();
}

void FirEngine::process (const float* const* input, float* const* const* outputs, int numChannels,
                         int numSamples) noexcept
{
    if (state == nullptr || numSamples <= 0 || state->numChannels == 0 || state->numResponses == 0)
        return;

    const juce::ScopedNoDenormals noDenormals;
    auto& s = *state;
    const int given = std::clamp (numChannels, 0, s.numChannels);

    for (int done = 0; done < numSamples;)
    {
        const int length = std::min (numSamples - done, s.partitionSize - s.phase1);
        s.runPiece (input, outputs, given, done, length);
        done += length;
    }

    for (int k = 0; k < s.numResponses; ++k)
        for (int c = 0; c < given; ++c)
            if (! allFinite (outputs[k][c], numSamples))
            {
                s.clear();
                return;
            }
}

bool FirEngine::isPrepared() const noexcept
{
    return state != nullptr;
}
int FirEngine::getNumChannels() const noexcept
{
    return state != nullptr ? state->numChannels : 0;
}
int FirEngine::getNumResponses() const noexcept
{
    return state != nullptr ? state->numResponses : 0;
}

int FirEngine::getResponseLength (int index) const noexcept
{
    return state != nullptr && index >= 0 && index < state->numResponses ? state->lengths[index] : 0;
}

int FirEngine::getPartitionSize() const noexcept
{
    return state != nullptr ? state->partitionSize : 0;
}
int FirEngine::getTailPartitionSize() const noexcept
{
    return state != nullptr ? state->tailPartitionSize : 0;
}

std::size_t FirEngine::getMemorySize() const noexcept
{
    return state != nullptr ? state->memoryFloats * sizeof (float) + state->pairs.size() * sizeof (State::Pair) : 0;
}

bool FirEngine::usesAvx2() const noexcept
{
    return state != nullptr && state->kernels.avx2;
}
