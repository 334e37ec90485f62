#pragma once
// Readable labels and kinds of bank operations. Pure, never throw.
#include <string>
#include <string_view>

namespace tallo {

// The kind of a bank operation.
enum class OpKind { Carte, Prelevement, Virement, Pret, Frais, Operation };

// Readable label of a bank operation (card, SEPA and transfer boilerplate removed).
std::string clean_label(std::string_view label);
// Kind of an operation from its normalised label.
OpKind classify_kind(std::string_view label_norm);

}  // namespace tallo
