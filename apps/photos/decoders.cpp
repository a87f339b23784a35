/*
 * Turns the arguments of one call into an encoded payload. PhotosArgDecoder's call operator visits
 * its member and passes the arguments, with any value the member holds, to one args_to_ function,
 * which reads them through the small helpers of the unnamed namespace, builds a PhotosAction or
 * PhotosOperation and encodes it. Paths and label modes are checked here, while other odd values
 * travel on inside the action. The crop functions form a chain of their own: parse the region,
 * turn it back, compose it with the current crop. No state is shared between calls, so decoders
 * may run in any order.
 */
#include "apps/photos/decoders.hpp"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <limits>
#include <utility>

#include "apps/photos/action.hpp"
#include "apps/photos/checks.hpp"
#include "runtime/base/path_check.hpp"
#include "runtime/base/text.hpp"

namespace photos {

namespace va = vesk_actions;

// A failure goes back to the caller, which knows whether the file or the folder sentence belongs
// to it.
vesk::Result<va::EncodedAction, va::ActionError> encode_photos_operation(std::string_view kind,
                                                                         const PhotosOperation& operation) {
  return va::EncodedAction::from_text(std::string(kind), operation.serialize());
}

std::string file_operation_failure(std::string_view cause) {
  return fmt::format("photos file operation could not be serialized: {}", cause);
}

std::string directory_operation_failure(std::string_view cause) {
  return fmt::format("photos directory operation could not be serialized: {}", cause);
}

std::string unknown_label_mode(std::string_view mode_name) {
  return fmt::format("`{}` must be one of set, add, remove or clear", mode_name);
}

std::optional<std::string_view> path_refusal(std::string_view path) {
  // Stricter than the runtime's check: any control character, a NUL included.
  if (has_control_char(path)) return kPathHasControlChars;
  // The sentences are matched to the faults by position, so their order here matters.
  return vesk::path_fault_sentence(path, {kPathHasControlChars, kPathNotAbsolute, kPathHasParentSegment});
}

// ---------------------------------------------------------------------------
// Crop geometry

std::optional<double> parse_decimal_number(std::string_view text) {
  // The grammar is walked before any conversion, because from_chars alone would also take "inf",
  // "nan" and ".5". For "1.5e-3" the cursor stops after each run of digits at 1, 3 and 6, the full
  // length.
  size_t i = 0;
  // Moves i past a run of digits and tells whether there was at least one; this is what turns away
  // "5." and "1e".
  auto digits = [&] {
    size_t from = i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
    return i > from;
  };
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  if (!digits()) return std::nullopt;
  if (i < text.size() && text[i] == '.') {
    ++i;
    if (!digits()) return std::nullopt;
  }
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    if (!digits()) return std::nullopt;
  }
  // Leftover characters, as in "0x1" or "1 2", fail here. Text that gets past is not empty, since
  // a digit was required, and text.front() below relies on that.
  if (i != text.size()) return std::nullopt;
  // from_chars takes no "+"; the grammar above has already been checked.
  std::string_view body = text.front() == '+' ? text.substr(1) : text;
  double value = 0;
  auto [end, ec] = std::from_chars(body.data(), body.data() + body.size(), value, std::chars_format::general);
  // The grammar sets no limit on size, so "1e999" gets this far and is refused by from_chars as
  // out of range.
  if (ec != std::errc() || end != body.data() + body.size()) return std::nullopt;
  return value;
}

std::optional<Rect01> parse_region(std::string_view text) {
  double v[4] = {0, 0, 0, 0};
  size_t count = 0;
  size_t start = 0;
  while (true) {
    size_t comma = text.find(',', start);
    std::string_view piece =
        text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
    // A fifth piece stops here, before v[count++] could write past the array.
    if (count == 4) return std::nullopt;
    std::optional<double> n = parse_decimal_number(vesk::text::trim(piece));
    if (!n) return std::nullopt;
    v[count++] = *n;
    // The piece after the last comma is parsed too, so a trailing comma leaves an empty piece,
    // which is no number, and the whole text is refused.
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  if (count != 4) return std::nullopt;
  Rect01 r{v[0], v[1], v[2], v[3]};
  // Each comparison below is false for a NaN, which would then pass as a valid region, so this
  // test has to come first.
  for (double d : v)
    if (!std::isfinite(d)) return std::nullopt;
  // A region that reaches over the edge is refused, not cut back: x 0.6 with w 0.5 gives 1.1.
  if (r.x < 0 || r.y < 0 || r.w <= 0 || r.h <= 0 || r.x > 1 || r.y > 1 || r.x + r.w > 1 || r.y + r.h > 1)
    return std::nullopt;
  return r;
}

// The corner is settled first because the room left for w and h depends on it. {0.8, -0.2, 0.5,
// 0.5} becomes {0.8, 0, 0.2, 0.5}: w shrinks to what is left, while h keeps its size although y
// moved. With x at 1, w ends as 0.
Rect01 clamp_rect(const Rect01& r) {
  Rect01 out = r;
  if (out.x < 0) out.x = 0;
  if (out.x > 1) out.x = 1;
  if (out.y < 0) out.y = 0;
  if (out.y > 1) out.y = 1;
  out.w = std::fmin(std::fmax(out.w, 0.0), 1.0 - out.x);
  out.h = std::fmin(std::fmax(out.h, 0.0), 1.0 - out.y);
  return out;
}

// Width and height change places at each step. With one quarter, {0, 0, 0.5, 0.25} becomes {0,
// 0.5, 0.25, 0.5}. The first clamp keeps x + w within 1, so the new y cannot be negative; the last
// one takes off what rounding may add.
Rect01 unrotate_region(const Rect01& region, uint8_t quarters) {
  Rect01 r = clamp_rect(region);
  for (int i = 0; i < quarters % 4; ++i) r = Rect01{r.y, 1.0 - (r.x + r.w), r.h, r.w};
  return clamp_rect(r);
}

// The region's fractions are scaled by the size of the crop and moved to its corner, so repeated
// crops can only narrow. Crop {0.5, 0, 0.5, 1} with region {0.5, 0.5, 0.5, 0.5} gives {0.75, 0.5,
// 0.25, 0.5}.
Rect01 compose_crop(const Rect01& c, const Rect01& region) {
  Rect01 a = clamp_rect(c);
  Rect01 r = clamp_rect(region);
  return clamp_rect(Rect01{a.x + r.x * a.w, a.y + r.y * a.h, a.w * r.w, a.h * r.h});
}

// The region must be turned back before it is composed, since the stored crop lies in the unturned
// frame; the other order would mix the two axes on a turned photograph.
Edits crop_to_region(const Edits& current, const Rect01& region) {
  uint8_t q = static_cast<uint8_t>(current.rotate_quarters % 4);
  return Edits{compose_crop(current.crop, unrotate_region(region, q)), q};
}

// ---------------------------------------------------------------------------
// Reading arguments

namespace {

// Absent and blank both come back as the empty text. Decoders that must tell them apart ask
// args.text themselves.
std::string trimmed_text(const ActionArgs& args, std::string_view name) {
  std::optional<std::string> t = args.text(name);
  return t ? std::string(vesk::text::trim(*t)) : std::string();
}

std::optional<std::string> arg_optional_text(const ActionArgs& args, std::string_view name) {
  std::string t = trimmed_text(args, name);
  if (t.empty()) return std::nullopt;
  return t;
}

// Empty pieces are dropped, so "a, ,b," gives "a" and "b". Order and duplicates are kept, and a
// label read this way cannot contain a comma.
std::vector<std::string> comma_list(std::string_view text) {
  std::vector<std::string> out;
  size_t start = 0;
  while (true) {
    size_t comma = text.find(',', start);
    std::string_view piece =
        vesk::text::trim(text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
    if (!piece.empty()) out.emplace_back(piece);
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return out;
}

std::vector<std::string> arg_comma_list(const ActionArgs& args, std::string_view name) {
  std::optional<std::string> t = args.text(name);
  return t ? comma_list(*t) : std::vector<std::string>{};
}

// Every element keeps its place: a string as it is, anything else as the
// text "\0", which no photograph-id check accepts.
std::optional<std::vector<std::string>> given_photo_ids(const ActionArgs& args) {
  std::optional<std::vector<vesk::json::Value>> items = args.array("photo_ids");
  // No list and an empty list must stay distinct: args_to_save_album keeps the membership for the
  // first and empties it for the second.
  if (!items) return std::nullopt;
  std::vector<std::string> out;
  out.reserve(items->size());
  for (const auto& v : *items) out.push_back(v.is_string() ? v.get<std::string>() : std::string(1, '\0'));
  return out;
}

// For decoders with no membership to fall back on: an absent list counts as an empty one.
std::vector<std::string> arg_photo_ids(const ActionArgs& args) {
  return given_photo_ids(args).value_or(std::vector<std::string>{});
}

bool arg_flag(const ActionArgs& args, std::string_view name) { return args.boolean(name).value_or(false); }

// The flag decides whether the field is touched at all, so a text given without it is ignored.
// With the flag set, a blank or absent text clears the field.
FieldEdit<std::string> arg_bool_then_text(const ActionArgs& args, std::string_view flag, std::string_view name) {
  if (!arg_flag(args, flag)) return FieldEdit<std::string>::keep();
  std::optional<std::string> text = arg_optional_text(args, name);
  if (!text) return FieldEdit<std::string>::clear();
  return FieldEdit<std::string>::set(std::move(*text));
}

// The edit, or none for a mode that is not one of the four. The mode is read
// trimmed and without regard to ASCII case; absent or blank means "set".
std::optional<LabelListEdit> arg_label_list_edit(const ActionArgs& args, std::string_view flag, std::string_view list,
                                                 std::string_view mode_name) {
  // With the flag off the mode is not even read, so an unknown mode is no reason to refuse.
  if (!arg_flag(args, flag)) return LabelListEdit::keep();
  std::vector<std::string> labels = arg_comma_list(args, list);
  std::string mode = trimmed_text(args, mode_name);
  if (mode.empty()) mode = "set";
  using vesk::text::eq_ignore_ascii_case;
  // Any labels given along with "clear" are ignored.
  if (eq_ignore_ascii_case(mode, "clear")) return LabelListEdit::clear();
  if (eq_ignore_ascii_case(mode, "add")) return LabelListEdit::add(std::move(labels));
  if (eq_ignore_ascii_case(mode, "remove")) return LabelListEdit::remove(std::move(labels));
  // Setting an empty list becomes a clear, whereas "add" and "remove" stay what they are with no
  // labels.
  if (eq_ignore_ascii_case(mode, "set"))
    return labels.empty() ? LabelListEdit::clear() : LabelListEdit::set(std::move(labels));
  return std::nullopt;
}

// NaN keeps an absent coordinate from passing as 0, which is a real latitude and longitude.
double number_or_nan(const ActionArgs& args, std::string_view name) {
  return args.number(name).value_or(std::numeric_limits<double>::quiet_NaN());
}

EncodedAction encode(PhotosAction action) { return photos_action_to_encoded(action); }

}  // namespace

// ---------------------------------------------------------------------------
// Intents

EncodedAction args_to_file_operation(bool opens, const ActionArgs& args) {
  std::optional<std::string> path = args.text("path");
  // Only a blank path counts as absent; any other keeps its outer white space and is checked that
  // way. So " /a" is refused here as not absolute, while args_to_directory_operation trims it to
  // "/a".
  if (path && vesk::text::trim(*path).empty()) path.reset();
  if (path)
    if (auto why = path_refusal(*path)) return EncodedAction::invalid_arguments(*why);
  // Only the chosen branch is evaluated, so the path is moved from once.
  PhotosOperation op = opens ? PhotosOperation(PhotosOperation::Open{std::move(path)})
                             : PhotosOperation(PhotosOperation::Save{std::move(path)});
  auto encoded = encode_photos_operation(kOperationPayloadKind, op);
  if (!encoded) return EncodedAction::invalid_arguments(file_operation_failure(encoded.error().display()));
  return std::move(*encoded);
}

EncodedAction args_to_directory_operation(bool reindex, const ActionArgs& args) {
  std::string path = trimmed_text(args, "path");
  // An empty path skips the check, which would refuse it as not absolute; it stands for no path
  // given.
  if (!path.empty())
    if (auto why = path_refusal(path)) return EncodedAction::invalid_arguments(*why);
  bool retain = args.boolean("retain_exif_location").value_or(true);
  PhotosOperation op;
  if (reindex) {
    // This intent has no way to leave the path out, so a missing one is carried as the empty text.
    op = PhotosOperation::ReindexDirectory{std::move(path), retain};
  } else {
    std::optional<std::string> maybe;
    if (!path.empty()) maybe = std::move(path);
    op = PhotosOperation::ImportDirectory{std::move(maybe), retain};
  }
  auto encoded = encode_photos_operation(kOperationPayloadKind, op);
  if (!encoded) return EncodedAction::invalid_arguments(directory_operation_failure(encoded.error().display()));
  return std::move(*encoded);
}

// ---------------------------------------------------------------------------
// Document changes

EncodedAction args_to_crop(const Edits& current, const ActionArgs& args) {
  // Starts from the held state, so a missing or unreadable region still yields a SetEdits that
  // writes that state back. The turns are reduced on this route too: 5 becomes 1.
  Edits next{current.crop, static_cast<uint8_t>(current.rotate_quarters % 4)};
  if (std::optional<std::string> text = args.text("region"))
    if (std::optional<Rect01> region = parse_region(*text)) next = crop_to_region(current, *region);
  return encode(PhotosAction::SetEdits{next.crop, next.rotate_quarters});
}

EncodedAction args_to_set_location(const std::string& photo_id, const ActionArgs& args) {
  PhotoLocation location;
  location.latitude = number_or_nan(args, "latitude");
  location.longitude = number_or_nan(args, "longitude");
  location.label = arg_optional_text(args, "label");
  // The arguments may name another source, but the scope below is fixed, as validate_provenance
  // accepts only "shared".
  location.provenance.source = arg_optional_text(args, "source").value_or("user");
  location.provenance.scope = "shared";
  return encode(PhotosAction::SetPhotoLocation{photo_id, std::move(location)});
}

EncodedAction args_to_set_metadata(const HeldPhotoMetadata& held, const ActionArgs& args) {
  // Starts from a full copy because the action carries all the fields. Each test below asks
  // whether the argument was given, not whether it holds anything, so a blank folder or capture
  // time removes the value and blank people or tags empty the list.
  PhotosAction::SetMetadata m = held;
  if (args.text("folder")) m.folder = arg_optional_text(args, "folder");
  if (args.text("people")) m.people = arg_comma_list(args, "people");
  if (args.text("tags")) m.tags = arg_comma_list(args, "tags");
  if (args.text("captured_at")) m.captured_at = arg_optional_text(args, "captured_at");
  return encode(std::move(m));
}

EncodedAction args_to_metadata_batch(const ActionArgs& args) {
  FieldEdit<PhotoLocation> location = FieldEdit<PhotoLocation>::keep();
  if (arg_flag(args, "apply_location")) {
    std::optional<double> lat = args.number("latitude");
    std::optional<double> lon = args.number("longitude");
    // Only when both coordinates are missing is the location cleared. A latitude of 48.2 alone
    // goes out with longitude 1000, so half a position is neither completed nor mistaken for a
    // removal.
    if (!lat && !lon) {
      location = FieldEdit<PhotoLocation>::clear();
    } else {
      PhotoLocation loc;
      loc.latitude = lat.value_or(kMissingCoordinate);
      loc.longitude = lon.value_or(kMissingCoordinate);
      // The label is read from "place" here, not from "label" as in args_to_set_location, and the
      // source cannot be chosen.
      loc.label = arg_optional_text(args, "place");
      loc.provenance.source = "user";
      loc.provenance.scope = "shared";
      location = FieldEdit<PhotoLocation>::set(std::move(loc));
    }
  }
  std::vector<std::string> ids = arg_photo_ids(args);
  FieldEdit<std::string> folder = arg_bool_then_text(args, "apply_folder", "folder");
  // People are read before tags, so when both modes are unknown the refusal names people_mode.
  std::optional<LabelListEdit> people = arg_label_list_edit(args, "apply_people", "people", "people_mode");
  if (!people) return EncodedAction::invalid_arguments(unknown_label_mode("people_mode"));
  std::optional<LabelListEdit> tags = arg_label_list_edit(args, "apply_tags", "tags", "tags_mode");
  if (!tags) return EncodedAction::invalid_arguments(unknown_label_mode("tags_mode"));
  FieldEdit<std::string> captured_at = arg_bool_then_text(args, "apply_captured_at", "captured_at");
  // The values go in by position. Folder and capture time share a type, as do people and tags, so
  // swapping either pair would still compile.
  return encode(PhotosAction::SetMetadataBatch{std::move(ids), std::move(folder), std::move(*people), std::move(*tags),
                                               std::move(captured_at), std::move(location)});
}

EncodedAction args_to_set_favorites(const ActionArgs& args) {
  // An absent "favorite" reads as false and so takes the mark off.
  return encode(PhotosAction::SetFavorites{arg_photo_ids(args), arg_flag(args, "favorite")});
}

EncodedAction args_to_create_album(const ActionArgs& args) {
  // The id comes from the arguments here, unlike in args_to_save_album, and the final true marks
  // the album as new. A missing id or name is carried as the empty text.
  return encode(
      PhotosAction::SaveAlbum{trimmed_text(args, "id"), trimmed_text(args, "name"), arg_photo_ids(args), true});
}

EncodedAction args_to_save_album(const std::string& album_id, const std::vector<std::string>& current_photo_ids,
                                 const ActionArgs& args) {
  // An empty "photo_ids" replaces the membership with nothing; only an absent one falls back. The
  // name has no such fallback and goes out empty when absent.
  std::vector<std::string> ids = given_photo_ids(args).value_or(current_photo_ids);
  return encode(PhotosAction::SaveAlbum{album_id, trimmed_text(args, "name"), std::move(ids), false});
}

EncodedAction args_to_rename_album(const std::string& album_id, const ActionArgs& args) {
  return encode(PhotosAction::RenameAlbum{album_id, trimmed_text(args, "name")});
}

EncodedAction args_to_album_membership(const std::string& album_id, const ActionArgs& args) {
  // There is no fallback to a current membership here: without "photo_ids" the action carries an
  // empty list.
  return encode(PhotosAction::SetAlbumMembership{album_id, arg_photo_ids(args)});
}

EncodedAction args_to_rename_person(const std::string& person, const ActionArgs& args) {
  // The held label goes out exactly as it is, since labels are compared exactly; only the new name
  // is trimmed.
  return encode(PhotosAction::RenamePerson{person, trimmed_text(args, "name")});
}

EncodedAction args_to_person_membership(const std::string& person, const ActionArgs& args) {
  return encode(PhotosAction::SetPersonMembership{person, arg_photo_ids(args)});
}

// Builds the same action as args_to_person_membership, but the person is named by the arguments,
// so the label is trimmed first.
EncodedAction args_to_set_person_membership(const ActionArgs& args) {
  return encode(PhotosAction::SetPersonMembership{trimmed_text(args, "name"), arg_photo_ids(args)});
}

// ---------------------------------------------------------------------------

bool PhotosArgDecoder::is_intent() const {
  // Each member whose decoder builds a PhotosOperation has to be listed here; a new one left out
  // would be taken for a document change.
  return std::holds_alternative<FileIntent>(member) || std::holds_alternative<FolderIntent>(member);
}

EncodedAction PhotosArgDecoder::operator()(const ActionArgs& args) const {
  // One overload for each type in Member: std::visit does not compile if one is missing, so a new
  // member cannot be forgotten here. The reference to the arguments is used only during the visit.
  struct Run {
    const ActionArgs& args;
    EncodedAction operator()(const FileIntent& m) const { return args_to_file_operation(m.opens, args); }
    EncodedAction operator()(const FolderIntent& m) const { return args_to_directory_operation(m.reindex, args); }
    EncodedAction operator()(const SaveAlbum& m) const {
      return args_to_save_album(m.album_id, m.current_photo_ids, args);
    }
    EncodedAction operator()(const RenameAlbum& m) const { return args_to_rename_album(m.album_id, args); }
    EncodedAction operator()(const CreateAlbum&) const { return args_to_create_album(args); }
    EncodedAction operator()(const RenamePerson& m) const { return args_to_rename_person(m.person, args); }
    EncodedAction operator()(const SetFavorites&) const { return args_to_set_favorites(args); }
    EncodedAction operator()(const Crop& m) const { return args_to_crop(m.current, args); }
    EncodedAction operator()(const SetLocation& m) const { return args_to_set_location(m.photo_id, args); }
    EncodedAction operator()(const SetMetadata& m) const { return args_to_set_metadata(m.held, args); }
    EncodedAction operator()(const AlbumMembership& m) const { return args_to_album_membership(m.album_id, args); }
    EncodedAction operator()(const PersonMembership& m) const { return args_to_person_membership(m.person, args); }
    EncodedAction operator()(const MetadataBatch&) const { return args_to_metadata_batch(args); }
    EncodedAction operator()(const SetPersonMembership&) const { return args_to_set_person_membership(args); }
  };
  return std::visit(Run{args}, member);
}

}  // namespace photos
