/*
 * Fills the fixed filters and the expansion table from parsed JSON, and tolerates bad input in two
 * different ways. Filters fall back value by value, so one bad entry costs only itself. The table
 * is taken whole or not at all, since a curve and its norm factor belong together.
 */
#include "models/FilterAndExpansion.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>

namespace
{
// The finite test comes after the conversion to float, so a number too large for float also ends
// in the fallback.
float readFiniteOr (const ModelJson::Json& object, const char* key, float fallback)
{
    const auto member = object.find (key);

    if (member == object.end() || ! member->is_number())
        return fallback;

    const auto number = member->get<float>();
    return std::isfinite (number) ? number : fallback;
}

void readSpec (const ModelJson::Json& value, const char* name, FilterSpec& spec)
{
    const auto entry = value.find (name);

    if (entry == value.end() || ! entry->is_object())
        return;

    spec.cutoffHz = readFiniteOr (*entry, "fc", spec.cutoffHz);
    spec.q = readFiniteOr (*entry, "Q", 0.707f);
}
} // namespace

void loadFilterSpecs (const ModelJson::Json& value, FilterSpec& tubeLpfSpec, FilterSpec& xfmrHpfSpec,
                      FilterSpec& tubeHpfSpec)
{
    tubeLpfSpec.cutoffHz = 18970.0f;
    tubeLpfSpec.q = 0.707f;
    xfmrHpfSpec.cutoffHz = 5.0f;
    xfmrHpfSpec.q = 0.707f;
    tubeHpfSpec.cutoffHz = 5.46875f;
    tubeHpfSpec.q = 0.707f;

    if (value.is_object())
    {
        readSpec (value, "tube_lpf", tubeLpfSpec);
        readSpec (value, "xfmr_hpf", xfmrHpfSpec);
        readSpec (value, "tube_hpf", tubeHpfSpec);
    }

    // Taken after the file has been read, so loadedQ keeps the file's Q even when q is changed
    // later.
    for (auto* spec : { &tubeLpfSpec, &xfmrHpfSpec, &tubeHpfSpec })
        spec->loadedQ = spec->q;
}

void loadExpansionTable (const ModelJson::Json& value, ExpansionDiffTable& table)
{
    if (ModelJson::isEmpty (value) || ! value.is_object() || ! value.contains ("diff_curve"))
        return;

    try
    {
        // Read everything before changing anything, so a bad file leaves the table as it was.
        const auto size = ModelJson::readJsonInt (value, "table_size", 2048);
        const auto normFactorR = ModelJson::readJsonFloat (value, "norm_factor_R", 1.0f);
        const auto curve = ModelJson::readTensor (value, "diff_curve");

        if (curve.shape.size() != 1 || ! std::isfinite (normFactorR) || normFactorR == 0.0f)
            return;

        table.size = size;
        table.normFactorR = normFactorR;
        table.curve = curve.values;
        // The size must not exceed the number of values present: a "table_size" of 2048 with a
        // curve of 1500 values gives 1500.
        table.size = (int32_t) std::min<int64_t> (table.size, (int64_t) table.curve.size());
        table.valid = ! table.curve.empty();
    }
    catch (const std::exception&)
    {
    }
}
