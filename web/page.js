// The page: hands each image the person gives to melsep.cut and shows what
// came out. Every decision about the image is the core's; this only shows
// its listing, in English or Japanese, and offers the files.
(function () {
  'use strict';

  // The command line's hint at other disks, which the page's disk choice
  // answers instead.
  var severalDisks =
    /^this file holds (at least )?(\d+) disks; --list shows them and --disk N cuts another$/;

  var texts = {
    en: {
      title: 'melsep: cut the driver and music out of a D88 image',
      tagline: 'Cuts the driver and the music records out of a D88 disk image.',
      private: 'Nothing leaves this machine: the images are read and cut ' +
        'inside this page, which makes no network request and works offline.',
      drop: 'Drop D88 images here, or',
      choose: 'Choose images…',
      loading: 'Loading the core…',
      loaded: 'Ready. Images stay on this machine.',
      failedCore: 'The core could not be loaded: ',
      zipAll: 'Download the files of every image (zip)',
      footer: 'melsep runs here as WebAssembly: the same code as the ' +
        'command-line tool.',
      bytes: function (n) { return n.toLocaleString('en') + ' bytes'; },
      disks: 'Disks',
      disk: 'Disk',
      name: 'Name',
      media: 'Media',
      size: 'Size',
      protect: 'write-protected',
      chooseDisk: 'Disk to cut',
      runs: 'Sector runs',
      run: 'Run',
      start: 'Start',
      length: 'Length',
      health: 'Health',
      complete: 'complete',
      incomplete: function (run) {
        return 'incomplete at C' + run.stop.c + ' H' + run.stop.h + ' R' +
          run.stop.r + ' (' + run.stop.text + '), ' + run.missing +
          ' bytes missing';
      },
      files: 'Files',
      file: 'File',
      download: 'download',
      zip: function (stem) { return 'Download all files as ' + stem + '.zip'; },
      warnings: 'Warnings',
      notes: 'Notes',
      noFiles: 'No file is written from this disk.',
      label: function (label) { return label; },
      sentence: function (text) {
        var several = severalDisks.exec(text);
        if (several) {
          return 'This file holds ' + (several[1] || '') + several[2] +
            ' disks: choose another above.';
        }
        return text.charAt(0).toUpperCase() + text.slice(1) + '.';
      },
      error: function (message) { return message; },
      language: '日本語',
      languageName: 'ja'
    },
    ja: {
      title: 'melsep: D88 イメージからドライバーと音楽を切り出す',
      tagline: 'D88 ディスクイメージからドライバーと音楽レコードを切り出します。',
      private: 'このマシンの外には何も送りません。イメージはこのページの中で読み、' +
        '切り出します。ページはネットワークに一切接続せず、オフラインでも動きます。',
      drop: 'D88 イメージをここにドロップするか、',
      choose: 'イメージを選ぶ…',
      loading: 'コアを読み込んでいます…',
      loaded: '準備ができました。イメージはこのマシンから出ません。',
      failedCore: 'コアを読み込めませんでした: ',
      zipAll: 'すべてのイメージのファイルをダウンロード (zip)',
      footer: 'melsep はここで WebAssembly として動きます。コマンドライン版と同じコードです。',
      bytes: function (n) { return n.toLocaleString('ja') + ' バイト'; },
      disks: 'ディスク',
      disk: 'ディスク',
      name: '名前',
      media: '種類',
      size: 'サイズ',
      protect: '書き込み禁止',
      chooseDisk: '切り出すディスク',
      runs: 'セクターの並び',
      run: '並び',
      start: '先頭',
      length: '長さ',
      health: '状態',
      complete: '完全',
      incomplete: function (run) {
        return 'C' + run.stop.c + ' H' + run.stop.h + ' R' + run.stop.r +
          ' で途切れています（' + (stops[run.stop.reason] || run.stop.text) +
          '）。' + run.missing + ' バイト不足';
      },
      files: 'ファイル',
      file: 'ファイル',
      download: 'ダウンロード',
      zip: function (stem) { return 'すべてのファイルを ' + stem + '.zip でダウンロード'; },
      warnings: '警告',
      notes: '注記',
      noFiles: 'このディスクからはファイルを書き出しません。',
      label: function (label) {
        return label === 'driver' ? 'ドライバー' : label.replace(/^music /, '音楽 ');
      },
      sentence: japanese,
      error: japaneseError,
      language: 'English',
      languageName: 'en'
    }
  };

  // The reasons a run falls short, by their code in the listing.
  var stops = {
    'missing': 'そのセクターがありません',
    'short': 'セクターが求める長さより短い',
    'cut-off': 'セクターがファイルの終わりで切れています',
    'file-ends': 'このセクターの前でファイルが終わっています'
  };

  // The core's sentences in Japanese; one it does not know stays English.
  function japanese(text) {
    var m = /^(.+) run incomplete at C(\d+) H(\d+) R(\d+) \((.+)\): (\d+) bytes are (zeros or earlier bytes|zeros)$/.exec(text);
    if (m) {
      return texts.ja.label(m[1]) + 'の読み出しが C' + m[2] + ' H' + m[3] +
        ' R' + m[4] + ' で途切れました（' + reasonJa(m[5]) + '）。' + m[6] +
        ' バイトは ' + (m[7] === 'zeros' ? '0' : '0 か前の読み出しのバイト') +
        'です。';
    }
    m = /^(.+): C(\d+) H(\d+) R(\d+): (.+); its bytes may be wrong$/.exec(text);
    if (m) {
      return texts.ja.label(m[1]) + 'の C' + m[2] + ' H' + m[3] + ' R' +
        m[4] + ': ' + doubtsJa(m[5]) + '。このセクターのバイトは正しくないかもしれません。';
    }
    m = severalDisks.exec(text);
    if (m) {
      return 'このファイルには ' + m[2] + ' 枚' + (m[1] ? '以上' : '') +
        'のディスクがあります。上で別のディスクを選べます。';
    }
    m = /^the size field of disk (\d+) (is 0|points back), so the file holds (one disk|(\d+) disks)$/.exec(text);
    if (m) {
      return 'ディスク ' + m[1] + ' のサイズ欄が' +
        (m[2] === 'is 0' ? ' 0 な' : '前を指している') + 'ので、このファイルのディスクは ' +
        (m[4] || '1') + ' 枚です。';
    }
    m = /^the file holds more than (\d+) disks; melsep sees the first (\d+)$/.exec(text);
    if (m) {
      return 'このファイルには ' + m[1] + ' 枚を超えるディスクがあります。melsep が読むのは最初の ' +
        m[2] + ' 枚です。';
    }
    return texts.en.sentence(text);
  }

  function reasonJa(text) {
    var codes = {
      'no such sector': 'missing',
      'sector shorter than asked': 'short',
      'sector cut off by the end of the file': 'cut-off',
      'the file ends before this sector': 'file-ends'
    };
    return stops[codes[text]] || text;
  }

  function doubtsJa(text) {
    var statuses = {
      'ID CRC error': 'ID の CRC エラー',
      'data CRC error': 'データの CRC エラー',
      'no address mark': 'アドレスマークなし',
      'no data mark': 'データマークなし'
    };
    return text
      .replace(/(ID CRC error|data CRC error|no address mark|no data mark) \(status (0x[0-9A-F]{2})\)/g,
        function (all, name, code) { return statuses[name] + '（ステータス ' + code + '）'; })
      .replace(/status (0x[0-9A-F]{2}) from the drive/g, 'ドライブからのステータス $1')
      .replace(/marked as deleted data/g, '削除データの印あり')
      .replace(/deleted-data byte (0x[0-9A-F]{2})/g, '削除データのバイト $1')
      .replace(/(single|double) density, unlike the run's first sector/g,
        function (all, density) {
          return (density === 'single' ? '単密度' : '倍密度') + 'で、最初のセクターと違う';
        })
      .replace(/size field (\d+), not (\d+)/g, 'サイズ欄が $2 でなく $1')
      .replace(/another record on its track has the same ID/g,
        '同じトラックに同じ ID のレコードがもう一つある')
      .replace(/, /g, '、');
  }

  // The command line's message stays as it is; Japanese adds its reading.
  function japaneseError(message) {
    var reasons = [
      [/disk (\d+) holds none of the sectors melsep cuts \(not this kind of disk\?\)$/,
        'ディスク $1 には melsep が切り出すセクターが一つもありません（この種類のディスクではないのでは？）'],
      [/no D88 disk in this file$/, 'このファイルには D88 のディスクがありません'],
      [/no disk (\S+) in this file \(it holds (at least )?(\d+)\)$/,
        'このファイルにディスク $1 はありません（ディスクは $3 枚です）']
    ];
    for (var k = 0; k < reasons.length; ++k) {
      var m = reasons[k][0].exec(message);
      if (m) {
        return m[0].replace(reasons[k][0], reasons[k][1]) + '\n' + message;
      }
    }
    return message;
  }

  var language = (navigator.languages && navigator.languages[0] ||
                  navigator.language || 'en').toLowerCase().indexOf('ja') === 0
    ? 'ja' : 'en';
  try {
    language = localStorage.getItem('melsep-language') || language;
  } catch (ignored) { /* storage may be off for file:// pages */ }
  if (!texts[language]) {
    language = 'en';
  }
  function t(key) { return texts[language][key]; }

  var images = [];   // {name, stem, bytes, disk, result, error}
  var urls = [];     // object URLs of the current view, revoked on redraw
  var coreReady = false;

  function element(tag, attributes, children) {
    var node = document.createElement(tag);
    Object.keys(attributes || {}).forEach(function (key) {
      if (key === 'text') {
        node.textContent = attributes[key];
      } else if (key === 'className') {
        node.className = attributes[key];
      } else {
        node.setAttribute(key, attributes[key]);
      }
    });
    (children || []).forEach(function (child) {
      if (child) {
        node.appendChild(child);
      }
    });
    return node;
  }

  function table(headers, rows) {
    return element('table', {}, [
      element('thead', {}, [element('tr', {}, headers.map(function (h) {
        return element('th', { text: h[0], className: h[1] || '' });
      }))]),
      element('tbody', {}, rows.map(function (cells) {
        return element('tr', {}, cells.map(function (cell, k) {
          var td = element('td', { className: headers[k][1] || '' });
          if (cell instanceof Node) {
            td.appendChild(cell);
          } else {
            td.textContent = cell;
          }
          return td;
        }));
      }))
    ]);
  }

  function link(bytes, name, text) {
    var url = URL.createObjectURL(new Blob([bytes],
      { type: 'application/octet-stream' }));
    urls.push(url);
    return element('a', { href: url, download: name, text: text });
  }

  function zipOf(entries) {
    var tree = {};
    entries.forEach(function (entry) { tree[entry[0]] = [entry[1], { level: 0 }]; });
    return fflate.zipSync(tree, { level: 0, mtime: new Date(1980, 0, 1) });
  }

  function drawImage(image, index) {
    var listing = image.result ? image.result.listing
      : image.error && image.error.listing;
    var card = element('section', { className: 'image',
      'aria-labelledby': 'image-' + index });
    card.appendChild(element('h2', { id: 'image-' + index,
      text: image.name + ' (' + t('bytes')(image.bytes.length) + ')' }));
    if (image.error) {
      card.appendChild(element('p', { className: 'error', role: 'alert',
        text: t('error')(image.error.message) }));
    }
    if (listing) {
      var disks = listing.disks;
      card.appendChild(element('h3', { text: t('disks') }));
      card.appendChild(table(
        [[t('disk'), 'number'], [t('name')], [t('media')], [t('size'), 'number']],
        disks.map(function (disk) {
          return [String(disk.number) + (disk.cut ? ' ✓' : ''), disk.name,
            (disk.mediaName || '0x' + disk.media.toString(16).toUpperCase()) +
            (disk.writeProtected ? ', ' + t('protect') : ''),
            t('bytes')(disk.size)];
        })));
      if (disks.length > 1) {
        var select = element('select', { 'data-image': String(index) },
          disks.map(function (disk) {
            var option = element('option', { value: String(disk.number),
              text: t('disk') + ' ' + disk.number + ': ' + disk.name });
            option.selected = disk.number === listing.disk;
            return option;
          }));
        select.addEventListener('change', function () {
          image.disk = Number(select.value);
          cut(image).then(draw);
        });
        card.appendChild(element('p', {}, [
          element('label', { text: t('chooseDisk') }, [select])]));
      }
      var notes = listing.notes.map(function (note) {
        return element('li', { text: t('sentence')(note) });
      });
      if (notes.length > 0) {
        card.appendChild(element('h3', { text: t('notes') }));
        card.appendChild(element('ul', {}, notes));
      }
      card.appendChild(element('h3', { text: t('runs') }));
      card.appendChild(table(
        [[t('run')], [t('start'), 'place'], [t('length'), 'number'], [t('health')]],
        listing.runs.map(function (run) {
          return [t('label')(run.label),
            'C' + run.start.c + ' H' + run.start.h + ' R' + run.start.r,
            t('bytes')(run.length),
            element('span', { className: run.complete ? 'good' : 'short',
              text: run.complete ? t('complete') : t('incomplete')(run) })];
        })));
      if (listing.warnings.length > 0) {
        card.appendChild(element('h3', { text: t('warnings') }));
        card.appendChild(element('ul', { className: 'warnings' },
          listing.warnings.map(function (warning) {
            return element('li', { text: t('sentence')(warning) });
          })));
      }
    }
    if (image.result) {
      var files = image.result.files;
      card.appendChild(element('h3', { text: t('files') }));
      card.appendChild(table([[t('file')], [t('size'), 'number'], ['']],
        files.map(function (file) {
          return [file.name, t('bytes')(file.bytes.length),
            link(file.bytes, file.name, t('download'))];
        })));
      var zip = link(zipOf(files.map(function (file) {
        return [file.name, file.bytes];
      })), image.stem + '.zip', t('zip')(image.stem));
      zip.className = 'button zip';
      card.appendChild(element('p', { className: 'actions' }, [zip]));
    } else if (listing) {
      card.appendChild(element('p', { className: 'quiet', text: t('noFiles') }));
    }
    return card;
  }

  function draw() {
    urls.forEach(function (url) { URL.revokeObjectURL(url); });
    urls = [];
    var list = document.getElementById('images');
    list.textContent = '';
    images.forEach(function (image, index) {
      list.appendChild(drawImage(image, index));
    });
    var done = images.filter(function (image) { return image.result; });
    var everything = document.getElementById('everything');
    everything.hidden = images.length < 2 || done.length === 0;
    if (!everything.hidden) {
      var entries = [];
      done.forEach(function (image) {
        image.result.files.forEach(function (file) {
          entries.push([image.stem + '/' + file.name, file.bytes]);
        });
      });
      var old = document.getElementById('zip-all');
      var all = link(zipOf(entries), 'melsep.zip', t('zipAll'));
      all.id = 'zip-all';
      all.className = 'button';
      old.replaceWith(all);
    }
  }

  function cut(image) {
    var options = { name: image.name };
    if (image.disk !== undefined) {
      options.disk = image.disk;
    }
    return melsep.cut(image.bytes, options).then(function (result) {
      image.result = result;
      image.error = null;
    }, function (error) {
      image.result = null;
      image.error = error;
    });
  }

  // A folder name for each image, the one a batch of them all would give
  // it: the core names them, so that the page and the command line agree.
  function nameFolders() {
    var folders = melsep.folders(images.map(function (image) {
      return image.name;
    }));
    images.forEach(function (image, k) {
      image.stem = folders[k] || 'image-' + (k + 1);
    });
  }

  function take(fileList) {
    var files = Array.prototype.slice.call(fileList);
    return files.reduce(function (done, file) {
      return done.then(function () {
        var image = { name: file.name, stem: '', bytes: new Uint8Array(0) };
        images.push(image);
        nameFolders();
        // A file the browser cannot read, or too large to hold, is shown
        // with its reason like a refused image.
        return file.arrayBuffer().then(function (buffer) {
          image.bytes = new Uint8Array(buffer);
          return cut(image);
        }, function (error) {
          image.error = error;
        });
      });
    }, melsep.ready).then(draw, draw);
  }

  function translate() {
    document.documentElement.lang = language;
    document.title = t('title');
    Array.prototype.forEach.call(document.querySelectorAll('[data-text]'),
      function (node) {
        var key = node.getAttribute('data-text');
        if (key === 'loading' && coreReady) {
          key = 'loaded';
        }
        node.textContent = t(key);
      });
    var button = document.getElementById('language');
    button.textContent = t('language');
    button.lang = t('languageName');
    draw();
  }

  var input = document.getElementById('files');
  var drop = document.getElementById('drop');
  document.getElementById('choose').addEventListener('click', function () {
    input.click();
  });
  input.addEventListener('change', function () {
    take(input.files).then(function () { input.value = ''; });
  });
  ['dragenter', 'dragover'].forEach(function (type) {
    drop.addEventListener(type, function (event) {
      event.preventDefault();
      drop.classList.add('over');
    });
  });
  ['dragleave', 'drop'].forEach(function (type) {
    drop.addEventListener(type, function () { drop.classList.remove('over'); });
  });
  // A file dropped on the zone or beside it is an image, not a page to open.
  window.addEventListener('dragover', function (event) { event.preventDefault(); });
  window.addEventListener('drop', function (event) {
    event.preventDefault();
    take(event.dataTransfer.files);
  });
  document.getElementById('language').addEventListener('click', function () {
    language = t('languageName');
    try {
      localStorage.setItem('melsep-language', language);
    } catch (ignored) { /* as above */ }
    translate();
  });
  melsep.ready.then(function () {
    coreReady = true;
    document.body.setAttribute('data-ready', '');
    translate();
  }, function (error) {
    document.getElementById('loading').textContent = t('failedCore') + error;
  });
  translate();
})();
