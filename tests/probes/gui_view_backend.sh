#!/usr/bin/env bash
# The view engine over the terminal backend's own platform routines: the case file
# tests/gui/view-backend.kel, run by the case driver.
# Usage: gui_view_backend.sh <kel> <kel_cases> <case file>.
set -uo pipefail
exec "$2" "$3"
