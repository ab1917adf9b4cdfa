/*
 * Computes a FiLM net's output the slow, direct way, as a yardstick for the optimised code. The
 * signal runs through one layer at a time over its whole length, each layer reading the finished
 * output of the one before. The activations of the layers are summed per frame and channel, and
 * the head turns that sum into one output value per frame.
 */
#include "FiLMReference.h"

#include <cmath>

std::vector<double> referenceFiLMOutput (const ModelJson::Json& file, const std::vector<float>& samples,
                                         double inputScale, double conditioning)
{
    // Narrowing the conditioning to float gives the same value a per-frame caller would pass; the
    // vector argument selects the other overload.
    return referenceFiLMOutput (file, samples, inputScale, std::vector<float> (samples.size(), (float) conditioning));
}

std::vector<double> referenceFiLMOutput (const ModelJson::Json& file, const std::vector<float>& samples,
                                         double inputScale, const std::vector<float>& conditioning)
{
    // The layer count must be in the metadata, there is no default here.
    const int layers = file["__metadata__"]["num_layers"].get<int>();
    const auto filmWeight = file["film.weight"].get<std::vector<std::vector<double>>>();
    const auto filmBias = file["film.bias"].get<std::vector<double>>();
    const auto head = file["linear.weight"][0].get<std::vector<double>>();
    const auto headBias = file["linear.bias"][0].get<double>();
    const auto projection = file["res_proj.weight"].get<std::vector<std::vector<std::vector<double>>>>();
    const auto projectionBias = file["res_proj.bias"].get<std::vector<double>>();
    const size_t channels = head.size();
    const size_t frames = samples.size();

    // x[t][k]: the current layer's input.
    std::vector<std::vector<double>> x (frames, std::vector<double> (2));

    // The scaling is done in float and widened afterwards, so its rounding is part of the
    // reference. inputScale must not be zero.
    for (size_t t = 0; t < frames; ++t)
        x[t] = { (double) ((1.0f / (float) inputScale) * samples[t]), (double) conditioning[t] };

    std::vector<std::vector<double>> skip (frames, std::vector<double> (channels, 0.0));

    for (int l = 0; l < layers; ++l)
    {
        const auto w = file["conv" + std::to_string (l) + ".weight"].get<std::vector<std::vector<std::vector<double>>>>();
        const auto b = file["conv" + std::to_string (l) + ".bias"].get<std::vector<double>>();
        // The dilation doubles per layer and starts again after ten: layer 9 has 512, layer 10 has
        // 1.
        const int d = 1 << (l % 10);
        // A separate buffer, because later frames still need the unmodified input of earlier ones.
        std::vector<std::vector<double>> y (frames, std::vector<double> (channels));

        for (size_t t = 0; t < frames; ++t)
        {
            for (size_t c = 0; c < channels; ++c)
            {
                double pre = b[c];

                for (size_t k = 0; k < w[c].size(); ++k)
                    for (int j = 0; j < 3; ++j)
                    {
                        // Tap 2 is the current frame, tap 0 the oldest. With d = 8 and t = 20 the
                        // taps read frames 4, 12 and 20. The type is signed because early frames
                        // reach below zero.
                        const long source = (long) t - (long) (2 - j) * d;

                        if (source >= 0)
                            pre += w[c][k][(size_t) j] * x[(size_t) source][k];
                    }

                // Each layer owns 2 * channels entries, scales first. With 16 channels, layer 3
                // has its scales at 96 to 111 and its shifts at 112 to 127.
                const size_t f = 2 * channels * (size_t) l;
                const double u = conditioning[t];
                const double scale = u * filmWeight[f + c][0] + filmBias[f + c];
                const double shift = u * filmWeight[f + channels + c][0] + filmBias[f + channels + c];
                const double activation = std::tanh (scale * pre + shift);
                skip[t][c] += activation;

                // Layer 0 has two inputs instead of one per channel, so its residual needs the
                // projection; later layers add their input directly.
                if (l == 0)
                    y[t][c] = activation + projection[c][0][0] * x[t][0] + projection[c][1][0] * x[t][1] + projectionBias[c];
                else
                    y[t][c] = activation + x[t][c];
            }
        }

        x = std::move (y);
    }

    std::vector<double> out (frames, headBias);

    for (size_t t = 0; t < frames; ++t)
        for (size_t c = 0; c < channels; ++c)
            out[t] += head[c] * skip[t][c];

    return out;
}
