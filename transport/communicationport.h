#pragma once
// Root of every transport. It carries no data; it only gives the chain a common, virtual destructor.

class CCommunicationPort
{
public:
    virtual ~CCommunicationPort() = default;
};
