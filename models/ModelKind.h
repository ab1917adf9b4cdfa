#pragma once

// The tone-model family in use; numerically the index of the "modelMode" choice.
enum class ModelKind : int
{
    standard = 0,         // static curves
    hybrid = 1,           // FiLMHybrid, 16 channels, 10 layers
    professional = 2,     // LSTM, hidden 32
    professionalPlus = 3, // LSTM, hidden 64
    extreme = 4,          // LSTM, hidden 96
    hybridPlus = 5,       // FiLMHybrid, 24 channels, 20 layers
    hybridMinus = 6       // FiLMHybrid, 8 channels, 10 layers
};
