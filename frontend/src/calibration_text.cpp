/*
 * Writes a calibration database as indented JSON text, appending to one string. `append_members`
 * lays out objects and arrays and calls back for each member; nested calls pass a greater depth,
 * which is what produces the indentation. The members come in the fixed order of the switch cases,
 * and the text ends with the closing brace, without a newline.
 */
#include <norv_profile/frontend/calibration_text.hpp>

#include <cstddef>
#include <string_view>

#include <norv_profile/io/json_strings.hpp>

namespace norv_profile::frontend {
namespace {

// Names, kernels and dimensions come from profiles the reader has checked and from the caller's
// texts, so they are UTF-8: only the ASCII escapes apply.
void append_string(std::string& out, std::string_view text) {
  // The cast to an unsigned byte comes before the table lookup because `char` may be signed, and a
  // UTF-8 byte above 127 would then be a negative index. Bytes beyond the table, or with a zero
  // entry, are copied unchanged.
  out += '"';
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < io::kJsonEscapes.size() && io::kJsonEscapes[byte] != 0) {
      out += io::JsonEscape(byte).text();
    } else {
      out += c;
    }
  }
  out += '"';
}

// An object's or an array's members at `depth`, each written by `member(i)`: "{}" or "[]" when
// there are none.
template <typename Member>
void append_members(std::string& out, char open, char close, std::size_t count, std::size_t depth,
                    const Member& member) {
  // The separator goes before a member, not after it, so no comma trails the last one. At depth 1
  // members are indented by 4 spaces and the closing bracket by 2.
  out += open;
  if (count == 0) {
    out += close;
    return;
  }
  for (std::size_t i = 0; i < count; ++i) {
    out += i == 0 ? "\n" : ",\n";
    out.append(2 * (depth + 1), ' ');
    member(i);
  }
  out += '\n';
  out.append(2 * depth, ' ');
  out += close;
}

// Writes a member's name and colon; the caller must append the value next.
void append_name(std::string& out, std::string_view name) {
  append_string(out, name);
  out += ": ";
}

void append_measurement(std::string& out, const CalibrationMeasurement& measurement,
                        std::size_t depth) {
  // The count must match the switch: with 6, indices 0 to 5 arrive and `default` takes 5. A larger
  // count would repeat the last field, a smaller one would drop it.
  append_members(out, '{', '}', 6, depth, [&](std::size_t field) {
    switch (field) {
      case 0:
        append_name(out, "key");
        append_members(out, '{', '}', 2, depth + 1, [&](std::size_t part) {
          if (part == 0) {
            append_name(out, "kernel");
            append_string(out, measurement.key.kernel);
            return;
          }
          append_name(out, "dimensions");
          // The iterator moves along with the callbacks, which come once per dimension and in
          // order, so the index is not needed. With no dimensions the callback never runs and the
          // iterator is not dereferenced.
          auto entry = measurement.key.dimensions.begin();
          append_members(out, '{', '}', measurement.key.dimensions.size(), depth + 2,
                         [&](std::size_t) {
                           append_name(out, entry->first);
                           append_string(out, entry->second);
                           ++entry;
                         });
        });
        break;
      case 1:
        out += "\"samples\": " + std::to_string(measurement.samples);
        break;
      case 2:
        out += "\"minimum_cycles\": " + std::to_string(measurement.minimum_cycles);
        break;
      case 3:
        out += "\"median_cycles\": " + std::to_string(measurement.median_cycles);
        break;
      case 4:
        out += "\"p95_cycles\": " + std::to_string(measurement.p95_cycles);
        break;
      default:
        out += "\"maximum_cycles\": " + std::to_string(measurement.maximum_cycles);
        break;
    }
  });
}

}  // namespace

std::string calibration_json_text(const CalibrationDatabase& database) {
  std::string out;
  append_members(out, '{', '}', 5, 0, [&](std::size_t field) {
    switch (field) {
      case 0:
        out += "\"schema_version\": " + std::to_string(database.schema_version);
        break;
      case 1:
        append_name(out, "target");
        append_string(out, database.target);
        break;
      case 2:
        append_name(out, "build_id");
        append_string(out, database.build_id);
        break;
      case 3:
        out += "\"clock_hz\": " + std::to_string(database.clock_hz);
        break;
      default:
        append_name(out, "measurements");
        // The array is a member of the outermost object, hence depth 1, and its elements sit one
        // level deeper, at 2.
        append_members(out, '[', ']', database.measurements.size(), 1, [&](std::size_t i) {
          append_measurement(out, database.measurements[i], 2);
        });
        break;
    }
  });
  return out;
}

}  // namespace norv_profile::frontend
