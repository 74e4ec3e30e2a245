"""What a screen reader sees of the applications on the accessibility bus,
printed as JSON; run by harness/accessibility.py with /usr/bin/python3,
which has pyatspi.

    atspi_query.py tree APPLICATION
        {"role": "desktop frame", "children": [application nodes]}; each node
        has role, name, description, states, extents (x, y, width, height on
        the screen, or null), actions, relations {type: [ids of targets]},
        text (the text interface's content, or null), id and children.
        Text objects also have chars: the extents of their first and last
        character, where they have any.
    atspi_query.py action APPLICATION ROLE NAME [ACTION]
        true when the first object of that role and name in the application
        had the action (the first one when none is named) and did it.
    atspi_query.py listen FILE
        listens to the objects' events as a screen reader does, writing one
        JSON line per event to FILE ({"type", "role", "name", "data"}) after
        a first line {"listening": true}; runs until it is ended."""

import json
import sys

import pyatspi

# Web pages hold many objects; a test looks at a handful of them.
MOST_NODES = 3000


def key(obj):
    return f"{obj.get_process_id()}:{obj.path}"


def applications(prefix):
    desktop = pyatspi.Registry.getDesktop(0)
    return [app for app in desktop if app is not None and (app.name or "").startswith(prefix)]


def extents(obj):
    try:
        box = obj.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    except NotImplementedError:
        return None
    return [box.x, box.y, box.width, box.height]


def actions(obj):
    try:
        action = obj.queryAction()
    except NotImplementedError:
        return []
    return [action.getName(i) for i in range(action.nActions)]


def text(obj):
    try:
        content = obj.queryText()
    except NotImplementedError:
        return None
    return content.getText(0, -1)


def character_boxes(obj):
    try:
        content = obj.queryText()
    except NotImplementedError:
        return None
    if content.characterCount == 0:
        return None
    boxes = []
    for offset in (0, content.characterCount - 1):
        x, y, width, height = content.getCharacterExtents(offset, pyatspi.DESKTOP_COORDS)
        boxes.append([x, y, width, height])
    return boxes


def relations(obj):
    found = {}
    for relation in obj.getRelationSet():
        kind = pyatspi.relationToString(relation.getRelationType()).lower().replace("_", " ")
        found[kind] = [key(relation.getTarget(i)) for i in range(relation.getNTargets())]
    return found


def describe(obj, budget):
    budget[0] -= 1
    node = {
        "id": key(obj),
        "role": obj.getRoleName(),
        "name": obj.name or "",
        "description": obj.description or "",
        "states": sorted(pyatspi.stateToString(s).replace("_", " ")
                         for s in obj.getState().getStates()),
        "extents": extents(obj),
        "actions": actions(obj),
        "relations": relations(obj),
        "text": text(obj),
        "chars": character_boxes(obj),
        "children": [],
    }
    for child in obj:
        if child is not None and budget[0] > 0:
            node["children"].append(describe(child, budget))
    return node


def do_action(prefix, role, name, wanted):
    def search(obj):
        if obj.getRoleName() == role and (obj.name or "") == name:
            return obj
        for child in obj:
            if child is not None and (found := search(child)) is not None:
                return found
        return None

    for app in applications(prefix):
        target = search(app)
        if target is None:
            continue
        action = target.queryAction()
        for i in range(action.nActions):
            if wanted is None or action.getName(i) == wanted:
                return bool(action.doAction(i))
    return False


def listen(path):
    out = open(path, "a", buffering=1)

    def heard(event):
        # Like a screen reader, it looks at the source and around it.
        try:
            source = event.source
            role, name = (source.getRoleName(), source.name or "") if source else (None, None)
            if source:
                source.getState()
                parent = source.parent
                if parent:
                    parent.name, parent.childCount
                for child in list(source)[:50]:
                    if child:
                        child.name, child.getRoleName()
        except Exception:  # the source may be gone already
            role, name = None, None
        data = event.any_data
        out.write(json.dumps({"type": event.type, "role": role, "name": name,
                              "data": data if isinstance(data, (str, int, float, bool)) else None}) + "\n")

    pyatspi.Registry.registerEventListener(heard, "object", "window", "focus")
    out.write(json.dumps({"listening": True}) + "\n")
    pyatspi.Registry.start()


def main(args):
    if args[0] == "tree":
        budget = [MOST_NODES]
        return {"role": "desktop frame",
                "children": [describe(app, budget) for app in applications(args[1])]}
    if args[0] == "action":
        return do_action(*args[1:4], args[4] if len(args) > 4 else None)
    if args[0] == "listen":
        listen(args[1])
        return None
    raise SystemExit(f"unknown command {args[0]!r}")


if __name__ == "__main__":
    print(json.dumps(main(sys.argv[1:])))
