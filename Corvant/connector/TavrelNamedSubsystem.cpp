/*
 * Replaces the base connector's fixed names with those of one provider; the repository name is
 * empty until initialize passes the configured one to setRepoName.
 */
#include "Corvant/connector/TavrelNamedSubsystem.h"

#include <utility>

TavrelNamedSubsystem::TavrelNamedSubsystem(std::string providerName, std::shared_ptr<LDB> store,
                                           PublishFunction publish)
    : TavrelSubsystem(std::move(store), std::move(publish)), providerName(std::move(providerName)) {}

std::string TavrelNamedSubsystem::getName() const { return providerName; }

std::string TavrelNamedSubsystem::getRepoName() const { return repoName; }

void TavrelNamedSubsystem::setRepoName(const std::string& name) { repoName = name; }
