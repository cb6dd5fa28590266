#pragma once

#include <string>

#include "Corvant/connector/TavrelSubsystem.h"

// The connector of a provider listed by name in "repository.quilloras": its keys carry that name
// as their prefix, and its repository name comes from the provider's ".name" key.
class TavrelNamedSubsystem : public TavrelSubsystem {
public:
    TavrelNamedSubsystem(std::string providerName, std::shared_ptr<LDB> store, PublishFunction publish);

    std::string getName() const override;
    std::string getRepoName() const override;
    void setRepoName(const std::string& name) override;

private:
    std::string providerName;
    std::string repoName;
};
