#!/usr/bin/python3
"""Reads a Prometheus text exposition on standard input with the Prometheus
client's own parser and writes what it read as one JSON object:

    {"types": {family: type}, "samples": [{"name", "labels", "value"}]}

A text the parser refuses ends it with its error and a non-zero status.
"""
import json
import sys

from prometheus_client.parser import text_string_to_metric_families

types = {}
samples = []
for family in text_string_to_metric_families(sys.stdin.read()):
    types[family.name] = family.type
    for sample in family.samples:
        samples.append({"name": sample.name, "labels": sample.labels, "value": sample.value})
json.dump({"types": types, "samples": samples}, sys.stdout)
