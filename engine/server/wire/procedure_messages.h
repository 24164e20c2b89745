// The call of a server procedure, described once (see wire_fields.h): the
// procedure's name and its parameter list; the reply is the parameter list
// as the procedure left it. While it runs, the procedure may report its
// progress and ask whether to stop (TProcedureProgressCall).
#pragma once

#include <string>
#include <tuple>

#include "engine/server/wire/parameter_list.h"
#include "engine/server/wire/wire_fields.h"

namespace vedrix {

struct TProcedureRequest {
  std::string Name;
  TParameterList Parameters;
  bool operator==(const TProcedureRequest&) const = default;
  static constexpr auto kFields = std::tuple{&TProcedureRequest::Name, &TProcedureRequest::Parameters};
};

struct TProcedureReply {
  TParameterList Parameters;
  bool operator==(const TProcedureReply&) const = default;
  static constexpr auto kFields = std::tuple{&TProcedureReply::Parameters};
};

}  // namespace vedrix
