// A driver's persistent identity ("NoIR", "IRManDriverV1") in the settings store.
#pragma once

#include <string>

#include "hostlibs/gorvik/gorvik.h"

namespace drivers {

class IRDriverIdent : public Ident {
public:
    IRDriverIdent() = default;
    // A set identity holding this identifier.
    explicit IRDriverIdent(std::string text);
    IRDriverIdent(const IRDriverIdent&) = default;
    IRDriverIdent& operator=(const IRDriverIdent&) = default;
    ~IRDriverIdent() override;

    // Copies the other's identifier and marks this one set; assigning to itself changes nothing.
    virtual IRDriverIdent& Assign(const IRDriverIdent& other);
    // Same identifier text, byte for byte; the unset flags are not compared.
    virtual bool Equals(const IRDriverIdent& other) const;

    // Reads the identifier from the store; true when one was found. A failed read leaves the
    // identity as it was.
    bool Load(const char* section, const char* key);
    // Writes the identifier; an unset identity writes nothing and answers true.
    bool Save(const char* section, const char* key) const;

    const std::string& Text() const { return m_text; }
    bool IsUnset() const { return m_unset; }

private:
    std::string m_text;
};

}  // namespace drivers
