#pragma once
// Re-entrant lock interface: the holder may enter again and leaves as often as it entered.

class CCriticalSectionBase
{
public:
    virtual void Enter() = 0;
    virtual bool TryEnter() = 0;
    virtual void Leave() = 0;

protected:
    ~CCriticalSectionBase() = default;
};
