// The global `melsep`: the page's way, and any script's, into the core.
//   melsep.ready                  settles once the core is loaded
//   melsep.cut(bytes, {disk, name})
//       resolves to {listing, json, outcome, files: [{name, bytes, record}]}:
//       listing is the --json object and json its text, as --json prints
//       it; outcome is how a batch counts the image ('cut', 'warned');
//       each bytes is a Uint8Array, and a music record's `record` is
//       {block, continuationAt}: its blocks' size and where in each its
//       continuation byte lies (null for the driver). Each message of the
//       listing has `said`, its text in the language chosen, as the
//       command line shows it. Rejects with the command line's message
//       where it refuses the image, its `messages` [{kind, code, said}],
//       its `outcome` ('refused', 'failed'), and its `listing` and `json`
//       where there is one
//   melsep.put(bytes, files, {disk, name, repack})
//       puts files [{name, bytes}] (DRIVER, MUS00, ...) back into the image
//       as melsep -p --json does from a folder of them, and resolves to
//       {image, listing, json}: the new image's bytes and the --json
//       object; rejects as melsep.cut does, the image unchanged
//   melsep.role(name)             once ready: what a put makes of a file
//       of that name: 'driver', 'music', 'misnamed' (it refuses the put)
//       or 'ignored' (MUS01.hex, or a browser's MUS01 (1))
//   melsep.summary(outcomes)     once ready: the line a batch of images
//       that went so (each an outcome above) ends with, without "melsep: "
//   melsep.language(name)         once ready: 'ja' or 'en', for the cuts
//       after it and for melsep.text
//   melsep.text(english)          once ready: the catalog's text for it
//   melsep.folders(names)         once ready: the folder a batch gives
//       each of these file names, found side by side (null for none)
(function (root) {
  'use strict';

  var core = null;
  var lines = { out: [], err: [] };
  // The WebAssembly, from the deflated base64 that the build put before
  // the loader, inflated by the browser's (or node's) own stream.
  function wasmBytes() {
    var text = atob(melsepWasm);
    var packed = new Uint8Array(text.length);
    for (var k = 0; k < text.length; ++k) {
      packed[k] = text.charCodeAt(k);
    }
    var inflated = new Blob([packed]).stream()
      .pipeThrough(new DecompressionStream('deflate'));
    return new Response(inflated).arrayBuffer().then(function (buffer) {
      return new Uint8Array(buffer);
    });
  }

  var ready = wasmBytes().then(function (bytes) {
    return MelsepCore({
      wasmBinary: bytes,
      print: function (line) { lines.out.push(line); },
      printErr: function (line) { lines.err.push(line); }
    });
  }).then(function (module) { core = module; });

  // The image handed to the core under the name its messages give it, as
  // a command line would; the disk asked for, -1 for none (the first).
  function handOver(bytes, options, what) {
    if (!(bytes instanceof Uint8Array)) {
      throw new TypeError(what + ': the image must be a Uint8Array');
    }
    var disk = options.disk === undefined ? -1 : options.disk;
    if (options.disk !== undefined &&
        (!Number.isInteger(disk) || disk < 0 || disk > 0x7fffffff)) {
      throw new TypeError(what + ': disk must be a whole number, from 1');
    }
    var name = options.name === undefined ? 'image.d88' : String(options.name);
    var at = core.ccall('melsep_image', 'number', ['string', 'number'],
                        [name, bytes.length]);
    if (at === 0) {
      throw new Error('melsep: ' + name + ': Cannot allocate memory');
    }
    core.HEAPU8.set(bytes, at);
    lines.out = [];
    lines.err = [];
    return { name: name, disk: disk };
  }

  // The --json object of the run that `status` ended, each message with
  // what the core said of it; thrown as the run's error where it failed.
  function told(status) {
    var json = lines.out.length > 0 ? lines.out.join('\n') + '\n' : null;
    var listing = json === null ? null : JSON.parse(json);
    var outcome = core.ccall('melsep_outcome', 'string', [], []);
    var messages = said();
    if (listing) {
      listing.messages.forEach(function (message, k) {
        message.said = messages[k].said;
      });
    }
    if (status !== 0) {
      // The reasons, without the warnings that the listing holds anyway.
      var reasons = lines.err.filter(function (line) {
        return line.indexOf(': warning: ') < 0;
      });
      var error = new Error(reasons.join('\n'));
      error.listing = listing;
      error.json = json;
      error.messages = messages;
      error.outcome = outcome;
      throw error;
    }
    return { listing: listing, json: json, outcome: outcome };
  }

  function fileBytes(k) {
    var data = core.ccall('melsep_file_data', 'number', ['number'], [k]);
    var length = core.ccall('melsep_file_length', 'number', ['number'], [k]);
    return core.HEAPU8.slice(data, data + length);
  }

  function run(bytes, options) {
    var image = handOver(bytes, options, 'melsep.cut');
    var result = told(core.ccall('melsep_cut', 'number', ['string', 'number'],
                                 [image.name, image.disk]));
    var files = [];
    var count = core.ccall('melsep_file_count', 'number', [], []);
    var continuationAt = core.ccall('melsep_continuation_at', 'number', [], []);
    for (var k = 0; k < count; ++k) {
      var block = core.ccall('melsep_record_block', 'number', ['number'], [k]);
      files.push({
        name: core.UTF8ToString(core.ccall('melsep_file_name', 'number',
                                           ['number'], [k])),
        bytes: fileBytes(k),
        record: block === 0 ? null
          : { block: block, continuationAt: continuationAt }
      });
    }
    result.files = files;
    return result;
  }

  function putBack(bytes, files, options) {
    if (!Array.isArray(files) || !files.every(function (file) {
      return file && typeof file.name === 'string' &&
        file.bytes instanceof Uint8Array;
    })) {
      throw new TypeError('melsep.put: the files must be [{name, bytes}]');
    }
    var image = handOver(bytes, options, 'melsep.put');
    core.ccall('melsep_put_begin', null, [], []);
    files.forEach(function (file) {
      var at = core.ccall('melsep_put_file', 'number', ['string', 'number'],
                          [file.name, file.bytes.length]);
      // A name given twice: the put refuses it, as it does any file.
      if (at === 0 && !core.ccall('melsep_put_given_twice', 'number', [], [])) {
        throw new Error('melsep: ' + file.name + ': Cannot allocate memory');
      }
      if (at !== 0) {
        core.HEAPU8.set(file.bytes, at);
      }
    });
    var result = told(core.ccall('melsep_put', 'number',
                                 ['string', 'number', 'number'],
                                 [image.name, image.disk, options.repack ? 1 : 0]));
    result.image = fileBytes(core.ccall('melsep_file_named', 'number',
                                        ['string'], [image.name]));
    return result;
  }

  // What the last cut told, as the core keeps it.
  function said() {
    var told = [];
    var count = core.ccall('melsep_message_count', 'number', [], []);
    for (var k = 0; k < count; ++k) {
      told.push({
        kind: core.UTF8ToString(core.ccall('melsep_message_kind', 'number',
                                           ['number'], [k])),
        code: core.UTF8ToString(core.ccall('melsep_message_code', 'number',
                                           ['number'], [k])),
        said: core.UTF8ToString(core.ccall('melsep_message_said', 'number',
                                           ['number'], [k]))
      });
    }
    return told;
  }

  function folders(names) {
    core.ccall('melsep_folder_clear', null, [], []);
    names.forEach(function (name) {
      if (!core.ccall('melsep_folder_add', 'number', ['string'], [String(name)])) {
        throw new Error('melsep.folders: too many names');
      }
    });
    if (!core.ccall('melsep_folder_name', 'number', [], [])) {
      throw new Error('melsep.folders: too many names');
    }
    return names.map(function (name, k) {
      var at = core.ccall('melsep_folder_at', 'number', ['number'], [k]);
      return at === 0 ? null : core.UTF8ToString(at);
    });
  }

  // The catalogue of images the page cut, as the command line gives it:
  // a SHA-256 manifest of their files by their paths in a zip of them all
  // (folder/NAME, or NAME for a folder ''), and a Logiqx datafile of them,
  // of today. Each entry: { bytes, name, disk, folder }.
  function catalogue(entries) {
    core.ccall('melsep_catalogue_begin', null, [], []);
    entries.forEach(function (entry) {
      var image = handOver(entry.bytes, entry, 'melsep.catalogue');
      core.ccall('melsep_cut', 'number', ['string', 'number'],
                 [image.name, image.disk]);
      core.ccall('melsep_catalogue_add', null, ['string', 'string'],
                 [String(entry.folder), image.name]);
    });
    lines.out = [];
    lines.err = [];
    var text = function (name, types, values) {
      var at = core.ccall(name, 'number', types, values);
      if (at === 0) {
        throw new Error('melsep: Cannot allocate memory');
      }
      return core.UTF8ToString(at);
    };
    return {
      sums: text('melsep_catalogue_sums', [], []),
      datafile: text('melsep_catalogue_datafile', [], [])
    };
  }

  var melsep = {
    ready: ready,
    catalogue: function (entries) { return catalogue(entries); },
    folders: function (names) { return folders(names); },
    language: function (name) {
      core.ccall('melsep_language', null, ['number'], [name === 'ja' ? 1 : 0]);
    },
    summary: function (outcomes) {
      var names = ['cut', 'warned', 'refused', 'skipped', 'failed'];
      outcomes.forEach(function (outcome) {
        if (names.indexOf(outcome) < 0) {
          throw new TypeError('melsep.summary: no such outcome: ' + outcome);
        }
      });
      return core.ccall('melsep_summary', 'string', names.map(function () {
        return 'number';
      }), names.map(function (name) {
        return outcomes.filter(function (outcome) { return outcome === name; }).length;
      }));
    },
    text: function (english) {
      return core.ccall('melsep_text', 'string', ['string'], [english]);
    },
    role: function (name) {
      return core.ccall('melsep_put_role', 'string', ['string'], [String(name)]);
    },
    cut: function (bytes, options) {
      return ready.then(function () { return run(bytes, options || {}); });
    },
    put: function (bytes, files, options) {
      return ready.then(function () {
        return putBack(bytes, files, options || {});
      });
    }
  };
  root.melsep = melsep;
  if (typeof module === 'object' && module.exports) {
    module.exports = melsep;
  }
})(typeof globalThis !== 'undefined' ? globalThis : this);
