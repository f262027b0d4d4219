#!/usr/bin/env python3
"""Validates a SARIF log against the SARIF 2.1.0 JSON schema kept beside
this script. Usage: validate-sarif.py FILE.sarif
Prints the schema errors and exits 1 when the log is not valid; exits 3
when the jsonschema module is not installed."""
import json
import os
import sys

try:
    import jsonschema
except ImportError:
    print("the jsonschema module (Debian: python3-jsonschema) is not installed")
    sys.exit(3)

here = os.path.dirname(os.path.abspath(__file__))
with open(os.path.join(here, "sarif-2.1.0-rtm.5.json"), encoding="utf-8") as f:
    schema = json.load(f)
with open(sys.argv[1], encoding="utf-8") as f:
    log = json.load(f)
errors = sorted(jsonschema.Draft4Validator(schema).iter_errors(log), key=lambda e: list(e.path))
for error in errors:
    print("/".join(str(p) for p in error.path) + ": " + error.message)
if errors:
    sys.exit(1)
print("valid SARIF 2.1.0")
