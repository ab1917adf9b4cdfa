#pragma once

// Counts calls of malloc, calloc and realloc made by the calling thread while a MallocCounter is alive.
// It sits below operator new and JUCE's heap blocks, so it sees every allocation they make.
class MallocCounter
{
public:
    MallocCounter() noexcept;
    ~MallocCounter() noexcept;

    int count() const noexcept;

    // False where the counting cannot be installed (sanitizer builds own malloc themselves).
    static bool available() noexcept;

private:
    MallocCounter (const MallocCounter&) = delete;
    MallocCounter& operator= (const MallocCounter&) = delete;
};
