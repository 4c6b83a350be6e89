#!/usr/bin/env bash
# The installed documents lead nowhere outside the package: the documents
# (the install's component "docs": the README, the pages and the examples)
# installed into a folder of the build tree, every .md there is read, and
# - every relative link ([text](target), its #part left aside) names a file
#   or folder of the package, from the page's folder;
# - every page named (NAME.md, with or without a folder) is one the package
#   holds, from the page's folder or from the package's top;
# - no path of the source tree is named (docs/..., tests/..., kxmodel/...: a
#   folder of the source tree that the package does not have).
#
#   doc_links.sh BUILD_DIR SOURCE_DIR WORK_DIR
set -u
build=$1 source=$2 work=$3
rm -rf "$work"
mkdir -p "$work"
prefix=$work/kestrix
cmake --install "$build" --prefix "$prefix" --component docs >"$work/install.out" 2>&1 || { cat "$work/install.out"; exit 1; }

# The source tree's folders (not its builds) that the package has none of,
# at its top or beside its documents (examples/).
source_folders=()
for folder in "$source"/*/; do
  name=$(basename "$folder")
  case "$name" in build*) continue ;; esac
  [ -e "$prefix/$name" ] || [ -e "$prefix/share/doc/kestrix/$name" ] || source_folders+=("$name")
done
source_pattern="(^|[^A-Za-z0-9_./<>-])($(IFS='|'; echo "${source_folders[*]}"))/"

status=0
fault() { echo "$1"; status=1; }
resolves() {  # PAGE TARGET: the target is there, from the page's folder or the package's top
  local folder
  folder=$(dirname "$1")
  [ -e "$folder/$2" ] || [ -e "$prefix/$2" ]
}

pages=$(find "$prefix" -name '*.md' | sort)
[ -n "$pages" ] || fault "the package holds no document"
for page in $pages; do
  shown=${page#"$prefix"/}
  # Markdown links, one a line, without their titles and #parts; code
  # spans (`operator[](int)`) hold none.
  sed -E 's/`[^`]*`//g' "$page" | grep -oE '\]\([^) ]+' | sed -E 's/^\]\(//; s/#.*//' | while read -r target; do
    case "$target" in ''|http://*|https://*|mailto:*) continue ;; esac
    [ -e "$(dirname "$page")/$target" ] || echo "$shown links $target, which the package does not hold"
  done | grep . && status=1
  # Pages named in the text.
  grep -oE '[A-Za-z0-9_./-]*[A-Za-z0-9_-]\.md\b' "$page" | sort -u | while read -r named; do
    resolves "$page" "$named" || echo "$shown names $named, which the package does not hold"
  done | grep . && status=1
  # Paths of the source tree.
  if [ ${#source_folders[@]} -gt 0 ] && grep -nE -- "$source_pattern" "$page" >"$work/source.lines"; then
    fault "$shown names the source tree:"
    cat "$work/source.lines"
  fi
done
[ $status -eq 0 ] && echo "every link of the installed documents resolves"
exit $status
